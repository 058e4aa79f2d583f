// A certified OpenID provider (oidc-provider) serving as accounts.google.com and
// a certified relying party (openid-client) serving as the hosted app, in one
// plain-HTTP process behind the fake internet's HTTPS server (which forwards
// both hosts here). Usage: node world.mjs PORT_FILE
//
// The app signs in with the authorization-code flow, PKCE and a server-side
// code exchange. Its home page, when signed out, opens the provider in a popup;
// the provider logs "alice" in and asks for consent on pages that submit
// themselves, then answers in the response mode the test chose. Control (from
// the test, straight to this process): GET /control?mode=query|form_post&answer=redirect|page
// sets the next sign-ins' response mode and how the callback answers; &deny=1
// makes the user cancel at the consent page (access_denied), &opens=N lets only
// the next N signed-out pages open the popup, &signout=1 ends the app's
// sessions. GET /stats tells what the app saw.
import http from 'node:http';
import fs from 'node:fs';
import { randomUUID } from 'node:crypto';

import Provider from 'oidc-provider';
import { Issuer, generators } from 'openid-client';

const ISSUER = 'https://accounts.google.com';
const APP = 'https://app.zorvane.com';
const CALLBACK = `${APP}/callback`;

const provider = new Provider(ISSUER, {
  clients: [{
    client_id: 'zorvane',
    client_secret: 'zorvane-test-secret',
    redirect_uris: [CALLBACK],
    response_types: ['code'],
    grant_types: ['authorization_code'],
  }],
  pkce: { methods: ['S256'], required: () => true },
  features: { devInteractions: { enabled: false } },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  claims: { openid: ['sub'], email: ['email'] },
  findAccount: async (ctx, id) => ({
    accountId: id,
    claims: async () => ({ sub: id, email: `${id}@example.com` }),
  }),
  cookies: { keys: ['zv-e2e-cookie-key'] },
});
provider.proxy = true; // behind the fake internet's TLS: X-Forwarded-Proto is https

const control = { mode: 'query', answer: 'redirect', deny: false, opens: 1000 };
const stats = { callbacks: [], exchanges: 0, errors: [], signedInPages: 0, signedOutPages: 0 };
const pending = new Map(); // state -> { verifier, nonce }
const sessions = new Map(); // sid -> account

let client;
async function theClient() {
  if (!client) {
    const issuer = await Issuer.discover(ISSUER);
    client = new issuer.Client({
      client_id: 'zorvane',
      client_secret: 'zorvane-test-secret',
      redirect_uris: [CALLBACK],
      response_types: ['code'],
    });
  }
  return client;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (p) => parts.push(p));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, html, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
  res.end(html);
}

// A page that submits itself: what a person would do on the provider's pages.
function selfSubmitting(title, action, fields) {
  const inputs = Object.entries(fields)
    .map(([k, v]) => `<input type="hidden" name="${k}" value="${v}">`).join('');
  return `<!doctype html><title>${title}</title><h1>${title}</h1>
<form method="post" action="${action}">${inputs}<button>Continue</button></form>
<script>setTimeout(function () { document.forms[0].submit(); }, 300);</script>`;
}

async function interaction(req, res, path) {
  const [, , uid, step] = path.split('/');
  if (req.method === 'GET') {
    const details = await provider.interactionDetails(req, res);
    if (details.prompt.name === 'login')
      return send(res, 200, selfSubmitting('Sign in', `/interaction/${uid}/login`, { login: 'alice' }));
    return send(res, 200, selfSubmitting('Allow access', `/interaction/${uid}/confirm`, { ok: '1' }));
  }
  await readBody(req);
  if (step === 'confirm' && control.deny) {
    return provider.interactionFinished(req, res,
      { error: 'access_denied', error_description: 'End-User aborted interaction' },
      { mergeWithLastSubmission: false });
  }
  if (step === 'login') {
    return provider.interactionFinished(req, res, { login: { accountId: 'alice' } },
      { mergeWithLastSubmission: false });
  }
  const details = await provider.interactionDetails(req, res);
  const { prompt: { details: missing }, params, session: { accountId } } = details;
  const grant = details.grantId ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId, clientId: params.client_id });
  if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
  if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
  const grantId = await grant.save();
  return provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

function sidOf(req) {
  const m = /(?:^|;\s*)sid=([^;]+)/.exec(req.headers.cookie || '');
  return m ? m[1] : undefined;
}

async function app(req, res, url) {
  if (url.pathname === '/callback') {
    stats.callbacks.push(req.method);
    try {
      const c = await theClient();
      if (req.method === 'POST') req.body = await readBody(req);
      const params = c.callbackParams(req);
      const expected = pending.get(params.state);
      if (!expected) throw new Error(`unknown state ${params.state}`);
      pending.delete(params.state);
      const tokens = await c.callback(CALLBACK, params,
        { state: params.state, nonce: expected.nonce, code_verifier: expected.verifier, response_type: 'code' });
      stats.exchanges += 1;
      const sid = randomUUID();
      sessions.set(sid, tokens.claims().sub);
      const cookie = `sid=${sid}; Path=/; Secure; HttpOnly; SameSite=Lax`;
      if (control.answer === 'page')
        return send(res, 200, '<!doctype html><title>Zorvane</title><h1>Welcome back</h1>', { 'Set-Cookie': cookie });
      return send(res, 303, '', { Location: '/', 'Set-Cookie': cookie });
    } catch (e) {
      stats.errors.push(String(e && e.message || e));
      return send(res, 400, '<!doctype html><title>Zorvane</title><h1>Sign-in failed</h1>');
    }
  }
  if (url.pathname === '/') {
    const account = sessions.get(sidOf(req));
    if (account) {
      stats.signedInPages += 1;
      return send(res, 200, `<!doctype html><title>Zorvane</title><h1 id="who">Signed in as ${account}</h1>`);
    }
    const c = await theClient();
    const state = generators.state(), nonce = generators.nonce(), verifier = generators.codeVerifier();
    pending.set(state, { verifier, nonce });
    const auth = c.authorizationUrl({
      scope: 'openid email', state, nonce,
      code_challenge: generators.codeChallenge(verifier), code_challenge_method: 'S256',
      ...(control.mode === 'form_post' ? { response_mode: 'form_post' } : {}),
    });
    stats.signedOutPages += 1;
    const open = control.opens > 0;
    control.opens -= 1;
    return send(res, 200, `<!doctype html><title>Zorvane</title><h1>Signed out</h1>
${open ? `<script>setTimeout(function () { window.open(${JSON.stringify(auth)}, "signin"); }, 300);</script>` : ''}`);
  }
  return send(res, 404, 'not found');
}

const providerCallback = provider.callback();

const server = http.createServer(async (req, res) => {
  const host = (req.headers.host || '').split(':')[0];
  const url = new URL(req.url, 'http://x');
  try {
    if (url.pathname === '/control' && !req.headers['x-forwarded-proto']) {
      if (url.searchParams.get('mode')) control.mode = url.searchParams.get('mode');
      if (url.searchParams.get('answer')) control.answer = url.searchParams.get('answer');
      if (url.searchParams.get('deny')) control.deny = url.searchParams.get('deny') === '1';
      if (url.searchParams.get('opens')) control.opens = Number(url.searchParams.get('opens'));
      if (url.searchParams.get('signout')) sessions.clear();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(control));
    }
    if (url.pathname === '/stats' && !req.headers['x-forwarded-proto']) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(stats));
    }
    if (host === 'app.zorvane.com') return await app(req, res, url);
    if (host === 'accounts.google.com') {
      if (url.pathname.startsWith('/interaction/')) return await interaction(req, res, url.pathname);
      return providerCallback(req, res);
    }
    send(res, 404, 'no such host');
  } catch (e) {
    stats.errors.push(String(e && e.stack || e));
    if (!res.headersSent) send(res, 500, 'error');
  }
});

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(process.argv[2], String(server.address().port));
});
