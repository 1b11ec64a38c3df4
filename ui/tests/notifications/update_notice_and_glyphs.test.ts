import { afterEach, describe, expect, it } from 'vitest';
import { DISMISSED_KEY, NotificationCentre, READ_KEY, type ServerSide } from '../../src/notifications/centre';
import { notificationGlyph } from '../../src/notifications/glyphs';
import { carryFormerUpdateMarks, updateNoticeId } from '../../src/notifications/update_notice_id';

afterEach(() => localStorage.clear());

const quiet: ServerSide = { readOne: async () => 0, markRead: async () => 0, dismiss: async () => 0, clear: async () => 0 };

describe('the update notice id', () => {
  const notice = (centre: NotificationCentre) => {
    carryFormerUpdateMarks('2.1.0');
    centre.add({ id: updateNoticeId('2.1.0'), title: 'Novra update ready' });
    return centre.entries.get().find((e) => e.id === 'app-update-2.1.0');
  };

  it('is "app-update-" and the version', () => {
    expect(updateNoticeId('2.1.0')).toBe('app-update-2.1.0');
    expect(notice(new NotificationCentre(() => quiet))?.read).toBe(false);
  });

  it('keeps a notice dismissed under the former id dismissed', () => {
    localStorage.setItem(DISMISSED_KEY, JSON.stringify(['update-ready-2.1.0']));
    expect(notice(new NotificationCentre(() => quiet))).toBeUndefined();
    expect(JSON.parse(localStorage.getItem(DISMISSED_KEY)!)).toEqual(['update-ready-2.1.0', 'app-update-2.1.0']);
  });

  it('keeps a notice read under the former id read, and another version unread', () => {
    localStorage.setItem(READ_KEY, JSON.stringify(['update-ready-2.1.0']));
    expect(notice(new NotificationCentre(() => quiet))?.read).toBe(true);
    carryFormerUpdateMarks('2.2.0');
    expect(JSON.parse(localStorage.getItem(READ_KEY)!)).not.toContain('app-update-2.2.0');
  });
});

describe('notification glyphs', () => {
  it.each([
    ['bell', 'notifications'], ['calendar', 'calendar_month'], ['briefcase', 'work'], ['BELL', 'notifications'],
    ['star', 'star'], ['shield', 'shield'], ['chat', 'chat'], ['link', 'link'],
    ['system_update', 'system_update'], ['view_kanban', 'view_kanban'], ['Not A Glyph!', 'notifications'],
  ])('%s is drawn as %s', (icon, glyph) => {
    expect(notificationGlyph(icon)).toBe(glyph);
  });
});
