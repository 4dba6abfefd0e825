// What the backend will do with an organisation URL, decided by the same rules:
// which sign-in it uses, whether it treats the host as local development, and
// whether the URL passes its check at all. Kept in step with the backend's URL
// rules so that the config editor can tell the user before "Save & test" does.

/** Hosted environments, tested in this order; any other hosted URL is production. */
const HOSTED_SUFFIX = '.quarlo.cloud';
const ENVIRONMENTS: ReadonlyArray<[suffix: string, name: string]> = [
  ['.stg.quarlo.cloud', 'staging'],
  ['.gov-stg.quarlo.cloud', 'government staging'],
  ['.gov.quarlo.cloud', 'government'],
];
const LOCAL_HOSTS = ['localhost', 'host.docker.internal'];
// Characters the backend's URL parser refuses in a host name.
const BAD_HOST_CHARS = /[\s/:#?!@{}[\]\\$'"^`*<>=;,+&()%]/;

export type SignIn =
  | { kind: 'clientCredentials'; environment: string }
  | { kind: 'login'; loginUrl: string; localDevelopment: boolean };

export interface UrlAdvice {
  /** Set when the health check would refuse the URL. */
  error?: string;
  signIn?: SignIn;
  warnings: string[];
}

interface Parsed {
  scheme: string;
  hostport: string;
}

// Generic URL syntax: a scheme, "//", then an authority up to the path.
function parse(url: string): Parsed | undefined {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)/.exec(url);
  if (!m) {
    return undefined;
  }
  const authority = m[2];
  const hostport = authority.slice(authority.lastIndexOf('@') + 1);
  if (!hostAccepted(hostport)) {
    return undefined;
  }
  return { scheme: m[1].toLowerCase(), hostport };
}

function hostAccepted(hostport: string): boolean {
  if (hostport.startsWith('[')) {
    const close = hostport.indexOf(']');
    if (close < 0) {
      return false;
    }
    const rest = hostport.slice(close + 1);
    return rest === '' || portAccepted(rest.slice(1), rest[0] === ':');
  }
  const colon = hostport.lastIndexOf(':');
  const host = colon < 0 ? hostport : hostport.slice(0, colon);
  if (BAD_HOST_CHARS.test(host)) {
    return false;
  }
  return colon < 0 || portAccepted(hostport.slice(colon + 1), true);
}

function portAccepted(port: string, afterColon: boolean): boolean {
  return afterColon && /^\d*$/.test(port) && (port === '' || Number(port) <= 65535);
}

function bareHost(hostport: string): string {
  let host = hostport;
  const colon = host.lastIndexOf(':');
  if (colon >= 0 && /^\d*$/.test(host.slice(colon + 1))) {
    host = host.slice(0, colon);
  }
  if (host.length >= 2 && host.startsWith('[') && host.endsWith(']')) {
    host = host.slice(1, -1);
  }
  return host;
}

/** The backend's URL check: http or https with a host. */
export function isValidUrl(url: string): boolean {
  const parsed = parse(url);
  return parsed !== undefined && (parsed.scheme === 'http' || parsed.scheme === 'https') && parsed.hostport !== '';
}

/** The backend's local-development rule: its host is localhost or host.docker.internal, exactly. */
export function isLocalDevelopmentUrl(url: string): boolean {
  const parsed = parse(url);
  return parsed !== undefined && LOCAL_HOSTS.includes(bareHost(parsed.hostport));
}

/** The sign-in the backend chooses: a hosted organisation's URL ends with the hosted domain. */
export function signInFor(url: string): SignIn {
  if (url.endsWith(HOSTED_SUFFIX)) {
    const row = ENVIRONMENTS.find(([suffix]) => url.endsWith(suffix));
    return { kind: 'clientCredentials', environment: row ? row[1] : 'production' };
  }
  return { kind: 'login', loginUrl: `${url}/api/v1/auth/login`, localDevelopment: isLocalDevelopmentUrl(url) };
}

export function adviseOnUrl(url: string): UrlAdvice {
  if (url === '') {
    return { warnings: [] };
  }
  if (!isValidUrl(url)) {
    return { error: 'Must start with http:// or https:// followed by a host name', warnings: [] };
  }
  if (/[?#]/.test(url)) {
    return { error: 'May not hold a query ("?...") or a fragment ("#...")', warnings: [] };
  }
  const signIn = signInFor(url);
  const warnings: string[] = [];
  const host = bareHost(parse(url)!.hostport);
  const trimmed = url.replace(/\/+$/, '');
  if (trimmed !== url) {
    warnings.push(
      signInFor(trimmed).kind !== signIn.kind
        ? 'Remove the trailing slash: with it the URL no longer counts as a hosted organisation, and every request path would start with "//"'
        : 'Remove the trailing slash: every request path would start with "//"'
    );
  } else if (signIn.kind === 'login' && host.toLowerCase().endsWith(HOSTED_SUFFIX)) {
    warnings.push(
      'This looks like a hosted organisation, but only a URL that ends in the lower-case host name (no port, path or trailing slash) signs in with client credentials'
    );
  }
  if (!LOCAL_HOSTS.includes(host) && LOCAL_HOSTS.includes(host.toLowerCase())) {
    warnings.push(`Write the host as "${host.toLowerCase()}" to have it treated as local development`);
  }
  return { signIn, warnings };
}

export function describeSignIn(signIn: SignIn): string {
  if (signIn.kind === 'clientCredentials') {
    return `Hosted organisation (${signIn.environment}): signs in with the client id and secret as OAuth client credentials`;
  }
  const local = signIn.localDevelopment ? ' Local development host: certificates are not verified.' : '';
  return `Self-managed service: signs in with the client id and secret as user name and password at ${signIn.loginUrl}.${local}`;
}
