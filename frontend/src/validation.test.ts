import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { canRunQuery } from './validation';

interface Entry {
  codePoint: string;
  name: string;
}

// The same list the backend's tests read, so that the two sides agree on "empty".
const fixture = JSON.parse(
  readFileSync(join(__dirname, '..', '..', 'tests', 'fixtures', 'blank_characters.json'), 'utf8')
) as { blank: Entry[]; notBlank: Entry[] };

const char = (e: Entry) => String.fromCodePoint(parseInt(e.codePoint.slice(2), 16));
const rows = (list: Entry[]) => list.map((e) => [e.codePoint, e.name, char(e)] as const);

describe('canRunQuery and the shared blank characters', () => {
  it('reads the whole list', () => {
    expect(fixture.blank.filter((e) => char(e) > '\u007f').length).toBeGreaterThanOrEqual(17);
    expect(fixture.notBlank.length).toBeGreaterThan(0);
  });

  it.each(rows(fixture.blank))('%s %s alone is an empty search, beside text it is not', (_cp, _name, c) => {
    expect(canRunQuery({ type: 'adhoc', query: `${c} ${c}` })).toBe(false);
    expect(canRunQuery({ type: 'adhoc', query: `${c}x${c}` })).toBe(true);
  });

  it.each(rows(fixture.notBlank))('%s %s is not blank', (_cp, _name, c) => {
    expect(canRunQuery({ type: 'adhoc', query: `${c} ${c}` })).toBe(true);
  });
});
