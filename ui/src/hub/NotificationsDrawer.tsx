import { useState } from 'react';
import { Button, Dialog, Heading, Modal, ModalOverlay, ToggleButton, ToggleButtonGroup } from 'react-aria-components';
import { Icon } from '../ui/Icon';
import { notificationCentre } from '../notifications/notification_service';
import type { Entry } from '../notifications/centre';
import { notificationGlyph } from '../notifications/glyphs';
import { useObservable } from '../session/use_observable';

function when(ts: number): string {
  if (!ts) return '';
  const d = new Date(ts);
  return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function Row({ entry, onOpen }: { entry: Entry; onOpen: (e: Entry) => void }) {
  return (
    <li className={`notif-row${entry.read ? '' : ' unread'}`} data-notification-id={entry.id}>
      <Button className="notif-open" onPress={() => onOpen(entry)}>
        <Icon name={notificationGlyph(entry.icon)} />
        <span className="notif-text">
          <span className="notif-title">{entry.title}</span>
          {entry.body && <span className="notif-body">{entry.body}</span>}
          <span className="notif-when">{when(entry.ts)}</span>
        </span>
      </Button>
      <Button className="icon-button notif-dismiss" aria-label={`Dismiss ${entry.title}`}
        onPress={() => notificationCentre.dismiss(entry.id)}><Icon name="close" /></Button>
    </li>
  );
}

// The centre's entries, newest first; opening one marks it read.
export function NotificationsDrawer({ isOpen, onClose, onSettings, onOpenEntry }: {
  isOpen: boolean; onClose: () => void; onSettings: () => void; onOpenEntry?: (e: Entry) => void;
}) {
  const [filter, setFilter] = useState<'all' | 'unread'>('all');
  const entries = useObservable(notificationCentre.entries);
  const shown = filter === 'unread' ? entries.filter((e) => !e.read) : entries;
  const open = (e: Entry) => {
    notificationCentre.markRead(e.id);
    onOpenEntry?.(e);
  };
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
            <Button className="btn link" isDisabled={!entries.some((e) => !e.read)}
              onPress={() => notificationCentre.markAllRead()}>Mark all as read</Button>
          </div>
          {shown.length === 0
            ? <p className="empty">{filter === 'unread' ? 'Nothing unread.' : 'You’re all caught up.'}</p>
            : <ul className="notif-list" id="notification-list">{shown.map((e) => <Row key={e.id} entry={e} onOpen={open} />)}</ul>}
          <Button className="btn link drawer-settings" onPress={onSettings}>Notification settings</Button>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
