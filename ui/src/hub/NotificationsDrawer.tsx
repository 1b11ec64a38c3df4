import { useState } from 'react';
import { Button, Dialog, Heading, Modal, ModalOverlay, ToggleButton, ToggleButtonGroup } from 'react-aria-components';
import { Icon } from '../ui/Icon';

// The feed fills this drawer; until it does, the drawer says there is nothing.
export function NotificationsDrawer({ isOpen, onClose, onSettings }: {
  isOpen: boolean; onClose: () => void; onSettings: () => void;
}) {
  const [filter, setFilter] = useState<'all' | 'unread'>('all');
  return (
    <ModalOverlay className="drawer-overlay" isOpen={isOpen} isDismissable onOpenChange={(o) => { if (!o) onClose(); }}>
      <Modal className="drawer">
        <Dialog className="drawer-body" aria-labelledby="drawer-title">
          <div className="drawer-head">
            <Heading slot="title" id="drawer-title" className="drawer-title">Notifications</Heading>
            <Button className="icon-button" aria-label="Close" onPress={onClose}><Icon name="close" /></Button>
          </div>
          <div className="drawer-tools">
            <ToggleButtonGroup className="segmented small" selectionMode="single" disallowEmptySelection
              selectedKeys={[filter]} onSelectionChange={(keys) => setFilter(([...keys][0] as 'all' | 'unread') ?? 'all')}>
              <ToggleButton id="all" className="segment">All</ToggleButton>
              <ToggleButton id="unread" className="segment">Unread</ToggleButton>
            </ToggleButtonGroup>
            <Button className="btn link" isDisabled>Mark all as read</Button>
          </div>
          <p className="empty">{filter === 'unread' ? 'Nothing unread.' : 'You’re all caught up.'}</p>
          <Button className="btn link drawer-settings" onPress={onSettings}>Notification settings</Button>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
