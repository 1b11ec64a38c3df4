// A real OAuth 2.0 / OpenID authorisation server on loopback for the connect
// tests: one public native client with PKCE, refresh tokens that rotate, and
// the provider's own login and consent pages. Prints {"issuer": ...} once it
// listens; GET /__token_requests answers how many token requests arrived.
import http from 'node:http';
import Provider from 'oidc-provider';

let handler = (_req, res) => res.end();
const server = http.createServer((req, res) => handler(req, res));
let tokenRequests = 0;

server.listen(0, '127.0.0.1', () => {
  const issuer = `http://127.0.0.1:${server.address().port}`;
  const provider = new Provider(issuer, {
    clients: [{
      client_id: 'novra-chip',
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: ['http://127.0.0.1'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    }],
    pkce: { required: () => true },
    issueRefreshToken: async () => true,
    rotateRefreshToken: true,
    cookies: { keys: ['loopback-test-cookie-key'] },
    features: { devInteractions: { enabled: true } },
    ttl: { AccessToken: 600, RefreshToken: 3600, Grant: 3600, Session: 3600, Interaction: 600 },
  });
  provider.use(async (ctx, next) => {
    if (ctx.path === '/__token_requests') {
      ctx.body = { count: tokenRequests };
      return;
    }
    if (ctx.method === 'POST' && ctx.path === '/token') tokenRequests++;
    await next();
  });
  handler = provider.callback();
  console.log(JSON.stringify({ issuer }));
});

process.on('SIGTERM', () => server.close(() => process.exit(0)));
