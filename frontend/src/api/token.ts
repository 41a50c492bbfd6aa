// The local API token: asked of the shell on first need, shared by the requests made meanwhile,
// kept for the life of the page once known; a failed or empty answer is forgotten so that the
// next request asks again.
import { invoke } from '../shell/window';

type TokenSource = () => Promise<unknown>;

let source: TokenSource = () => invoke('local_api_token');
let cached: Promise<string | null> | null = null;

export function apiToken(): Promise<string | null> {
  if (!cached) {
    const attempt = source().then(
      (value) => (typeof value === 'string' && value !== '' ? value : null),
      () => null,
    );
    cached = attempt;
    void attempt.then((token) => {
      if (token === null && cached === attempt) cached = null;
    });
  }
  return cached;
}

/** The headers plus "Authorization: Bearer <token>" when a token is known. */
export async function authorisedHeaders(headers: Record<string, string> = {}): Promise<Record<string, string>> {
  const token = await apiToken();
  return token ? { ...headers, Authorization: 'Bearer ' + token } : { ...headers };
}

/** Tests: replace where the token comes from and forget the cached one. */
export function setTokenSourceForTests(next: TokenSource): void {
  source = next;
  cached = null;
}
