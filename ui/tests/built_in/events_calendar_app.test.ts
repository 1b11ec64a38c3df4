// The events chip's calendar sync signs in through the company's own app
// registration: the OAuth connect gets the addresses and client id the
// program requires, and without an app the person is told who sets it up.
import { describe, expect, it } from 'vitest';
import {
  calendarOAuthConfig, checkCalendarApp, chosenCalendarApp, OWN_CALENDAR_APP_KEY, readCalendarApp, readOwnCalendarApp,
} from '../../../chips/events/ui';

describe("the events chip's calendar app", () => {
  it('gives the OAuth connect its addresses and client id', () => {
    expect(calendarOAuthConfig({ tenant: 'studio.onmicrosoft.com', clientId: '0f1e-22' })).toEqual({
      authUrl: 'https://login.microsoftonline.com/studio.onmicrosoft.com/oauth2/v2.0/authorize',
      tokenUrl: 'https://login.microsoftonline.com/studio.onmicrosoft.com/oauth2/v2.0/token',
      clientId: '0f1e-22',
      scopes: ['Calendars.ReadWrite', 'offline_access'],
    });
  });

  it.each([
    [' ', 'abc-123', { tenant: 'organizations', clientId: 'abc-123' }],
    [' studio.onmicrosoft.com ', ' abc-123 ', { tenant: 'studio.onmicrosoft.com', clientId: 'abc-123' }],
    ['studio/../x', 'abc', 'The directory is a domain or an id, such as studio.onmicrosoft.com.'],
    ['studio?x=1', 'abc', 'The directory is a domain or an id, such as studio.onmicrosoft.com.'],
    ['studio', '', "The app's client id is letters, digits and dashes, as the app registration shows it."],
    ['studio', 'a&redirect_uri=x', "The app's client id is letters, digits and dashes, as the app registration shows it."],
  ])('checks the directory %j and client id %j', (tenant, clientId, answer) => {
    expect(checkCalendarApp(tenant, clientId)).toEqual(answer);
  });

  it('reads a saved app, and none from nothing or from a damaged record', () => {
    expect(readCalendarApp({ id: 'calendar-app', body: { tenant: 'studio', clientId: 'abc' } })).toEqual({ tenant: 'studio', clientId: 'abc' });
    expect(readCalendarApp({ tenant: 'studio', clientId: 'abc' })).toEqual({ tenant: 'studio', clientId: 'abc' });
    expect(readCalendarApp(null)).toBeNull();
    expect(readCalendarApp({ body: { clientId: 'a b' } })).toBeNull();
  });

  it("signs in through the company's app, else the person's own, else says none is set up", () => {
    const company = { tenant: 'studio', clientId: 'co-1' };
    const own = { tenant: 'me.onmicrosoft.com', clientId: 'me-1' };
    expect(chosenCalendarApp(company, own)).toEqual({ app: company, whose: 'company' });
    expect(chosenCalendarApp(null, own)).toEqual({ app: own, whose: 'own' });
    expect(chosenCalendarApp(null, null)).toBeNull();
  });

  it.each([
    [JSON.stringify({ tenant: 'me.onmicrosoft.com', clientId: 'me-1' }), { tenant: 'me.onmicrosoft.com', clientId: 'me-1' }],
    [null, null],
    ['{not json', null],
    [JSON.stringify({ tenant: 'x', clientId: 'a&b' }), null],
  ])("reads the person's own app from the chip's storage (%j)", (stored, answer) => {
    const storage = { getItem: (k: string) => (k === OWN_CALENDAR_APP_KEY ? stored : null) };
    expect(readOwnCalendarApp(storage)).toEqual(answer);
  });
});
