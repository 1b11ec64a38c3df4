// Over the hub: the cloud user picks the company to work in.
import { useState } from 'react';
import { Button, Dialog, Heading, Modal, ModalOverlay } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import { useObservable } from '../session/use_observable';
import { markDeliberateSignOut } from '../storage/web_storage_wipe';
import { signOutEverywhere } from '../session/sign_out';
import { CompanyList } from './CompanyList';
import { hostConfig } from '../engine/host_config';

export function CompanyPicker() {
  const s = useObservable(cloudSession.state);
  const config = useObservable(hostConfig);
  const [error, setError] = useState<string | null>(null);
  const companies = s.companies ?? [];
  const choose = (orgId: string) => {
    setError(null);
    cloudSession.chooseCompany(orgId).catch((e: unknown) => setError(errorMessage(e)));
  };
  return (
    <ModalOverlay className="overlay" isOpen isDismissable={false}>
      <Modal className="modal">
        <Dialog className="card picker" aria-labelledby="picker-title">
          <p className="eyebrow">YOUR COMPANIES</p>
          {companies.length > 0 ? (
            <>
              <Heading slot="title" id="picker-title" className="title">Choose a company.</Heading>
              <CompanyList companies={companies} onChoose={choose} />
            </>
          ) : (
            <>
              <Heading slot="title" id="picker-title" className="title">You're not in a company yet</Heading>
              <div className="actions column">
                {config.cloudSignupUrl && (
                  <a className="btn primary" href={config.cloudSignupUrl} target="_blank" rel="noreferrer">Create a company</a>
                )}
                <Button className="btn" onPress={() => void cloudSession.loadCompanies()}>I've created one — check again</Button>
              </div>
            </>
          )}
          {(error ?? s.loadError) && <p className="error" role="alert">{error ?? s.loadError}</p>}
          <Button className="btn link" onPress={() => { markDeliberateSignOut(); void signOutEverywhere(); }}>Sign out</Button>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
