import type { QuarloQuery } from './types';

// The backend trims Unicode white space (including NEL and the space separators)
// before deciding that an ad-hoc query is empty; use the same set so the two agree.
const BLANK = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

/** Whether the backend would run this query rather than answer with an empty frame. */
export function canRunQuery(query: Partial<QuarloQuery>): boolean {
  switch (query.type) {
    case 'adhoc':
      return !BLANK.test(query.query ?? '');
    case 'saved':
      // Not trimmed: the backend sends a saved-search id exactly as given.
      return (query.savedSearchId ?? '') !== '';
    default:
      return false;
  }
}
