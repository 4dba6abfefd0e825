import type { AdHocVariableFilter } from '@grafana/data';
import { describe, expect, it } from 'vitest';

import {
  addSearchTerm,
  adHocFilterTerm,
  applyAdHocFilters,
  fieldFilterTerm,
  hasSearchTerm,
  quoteSearchText,
  removeSearchTerm,
  setSearchTerm,
  toggleSearchTerm,
  UnsupportedFilterError,
} from './searchText';

const filter = (key: string, operator: string, value: string, values?: string[]): AdHocVariableFilter => ({
  key,
  operator,
  value,
  ...(values ? { values } : {}),
});

describe('quoting', () => {
  it.each([
    ['plain text', 'web-1', '"web-1"'],
    ['an empty text', '', '""'],
    ['a double quote', 'say "hi"', '"say \\"hi\\""'],
    ['a backslash', 'C:\\temp', '"C:\\\\temp"'],
    ['a backslash before a quote', '\\"', '"\\\\\\""'],
    ['a pipe, parentheses and OR', 'a | b (OR) c', '"a | b (OR) c"'],
  ])('quotes %s', (_name, text, want) => {
    expect(quoteSearchText(text)).toBe(want);
  });

  it.each([
    ['a plain word', 'host', 'host="v"'],
    ['a dotted name', 'http.status', 'http.status="v"'],
    ['a name with an underscore first', '_raw', '_raw="v"'],
    ['a name with a blank', 'user agent', '"user agent"="v"'],
    ['a name with a hyphen', 'x-forwarded-for', '"x-forwarded-for"="v"'],
    ['a name with an equals sign', 'a=b', '"a=b"="v"'],
    ['a name with a quote', 'say"x', '"say\\"x"="v"'],
    ['a name starting with a digit', '1st', '"1st"="v"'],
    ['a keyword', 'not', '"not"="v"'],
    ['non-ASCII letters', 'größe', '"größe"="v"'],
  ])('writes %s as a field name', (_name, field, want) => {
    expect(fieldFilterTerm(field, 'v')).toBe(want);
  });
});

describe('adding a term', () => {
  it.each([
    ['to an empty search', '', 'host="a"', 'host="a"'],
    ['to blanks', '  \n', 'host="a"', 'host="a"'],
    ['after the terms', 'level=error', 'host="a"', 'level=error host="a"'],
    ['in front of the first command', 'level=error | count by host', 'host="a"', 'level=error host="a" | count by host'],
    ['in front of a command on its own line', 'level=error\n| count', 'host="a"', 'level=error host="a"\n| count'],
    ['in front of a search that is only a command', '| count', 'host="a"', 'host="a" | count'],
    ['not at a pipe inside quotes', 'msg="a|b" | count', 'x="1"', 'msg="a|b" x="1" | count'],
    ['not at a pipe after an escaped quote', 'msg="a\\"|b"', 'x="1"', 'msg="a\\"|b" x="1"'],
    ['around a top-level OR', 'a OR b', 'x="1"', '(a OR b) x="1"'],
    ['around a lower-case or', 'a or b | count', 'x="1"', '(a or b) x="1" | count'],
    ['without parentheses for an OR inside them', '(a OR b) c', 'x="1"', '(a OR b) c x="1"'],
    ['without parentheses for an OR inside quotes', 'msg="a OR b"', 'x="1"', 'msg="a OR b" x="1"'],
  ])('%s', (_name, text, term, want) => {
    expect(addSearchTerm(text, term)).toBe(want);
  });
});

describe('filters from log details', () => {
  const term = fieldFilterTerm('host', 'web "1"');

  it.each([
    ['sets a filter', 'level=error', false, 'level=error host="web \\"1\\""'],
    ['sets a filter out', 'level=error', true, 'level=error NOT host="web \\"1\\""'],
    ['keeps a filter that is there', 'level=error host="web \\"1\\""', false, 'level=error host="web \\"1\\""'],
    ['replaces the opposite filter', 'level=error NOT host="web \\"1\\"" | count', false, 'level=error host="web \\"1\\"" | count'],
    ['replaces the filter by its negation', 'host="web \\"1\\"" level=error', true, 'level=error NOT host="web \\"1\\""'],
  ])('%s', (_name, text, negated, want) => {
    expect(setSearchTerm(text, term, negated)).toBe(want);
  });

  it.each([
    ['a second click removes the filter', 'level=error host="a"', false, 'level=error'],
    ['a second click removes the filter out', 'level=error NOT host="a" | count', true, 'level=error | count'],
    ['removes the first term and the blank after it', 'host="a" level=error', false, 'level=error'],
    ['removes every copy', 'host="a" x host="a"', false, 'x'],
    ['a click adds a missing filter', 'level=error', false, 'level=error host="a"'],
    ['a filter-out click replaces the filter', 'host="a"', true, 'NOT host="a"'],
    ['a filter click replaces the filter out', 'NOT host="a"', false, 'host="a"'],
  ])('%s', (_name, text, negated, want) => {
    expect(toggleSearchTerm(text, 'host="a"', negated)).toBe(want);
  });

  it('toggles back to the search it started from', () => {
    const start = 'level=error | count by host';
    const on = toggleSearchTerm(start, term, false);
    expect(on).not.toBe(start);
    expect(toggleSearchTerm(on, term, false)).toBe(start);
  });

  it.each([
    ['the term', 'level=error host="a"', 'host="a"', false, true],
    ['the negated term as the term', 'NOT host="a"', 'host="a"', false, false],
    ['the negated term', 'not host="a"', 'host="a"', true, true],
    ['a term inside parentheses', '(host="a" OR x)', 'host="a"', false, false],
    ['a term inside a quoted word', 'msg="host=\\"a\\""', 'host="a"', false, false],
    ['a term after the first command', 'x | where host="a"', 'host="a"', false, false],
    ['a longer value', 'host="ab"', 'host="a"', false, false],
  ])('finds %s: %s', (_name, text, t, negated, want) => {
    expect(hasSearchTerm(text, t, negated)).toBe(want);
  });

  it('leaves a search without the term unchanged on removal', () => {
    expect(removeSearchTerm('level=error  host="b"', 'host="a"', false)).toBe('level=error  host="b"');
  });
});

describe('ad-hoc filters', () => {
  it.each([
    ['=', filter('host', '=', 'web-1'), 'host="web-1"', false],
    ['!=', filter('host', '!=', 'web-1'), 'host="web-1"', true],
    ['= with escaping', filter('msg', '=', 'a "b" \\c'), 'msg="a \\"b\\" \\\\c"', false],
    ['= with an odd field name', filter('user agent', '=', 'x'), '"user agent"="x"', false],
    ['=| with values', filter('host', '=|', 'a', ['a', 'b']), '(host="a" OR host="b")', false],
    ['=| with one value', filter('host', '=|', 'a', ['a']), 'host="a"', false],
    ['=| without values', filter('host', '=|', 'a'), 'host="a"', false],
    ['!=| with values', filter('host', '!=|', 'a', ['a', 'b']), '(host="a" OR host="b")', true],
    ['>= with a number', filter('status', '>=', '500'), 'status>=500', false],
    ['< with a negative decimal', filter('delta', '<', '-1.5'), 'delta<-1.5', false],
  ])('writes %s', (_name, f, term, negated) => {
    expect(adHocFilterTerm(f)).toEqual({ term, negated });
  });

  it.each([
    ['a regular expression', filter('host', '=~', 'web.*')],
    ['a negated regular expression', filter('host', '!~', 'web.*')],
    ['a comparison with text', filter('status', '>', '5xx')],
    ['a comparison that would inject a term', filter('status', '>', '1 OR x=1')],
    ['an unknown operator', filter('host', 'groupBy', '')],
  ])('refuses %s with a message naming the filter', (_name, f) => {
    expect(() => adHocFilterTerm(f)).toThrow(UnsupportedFilterError);
    expect(() => adHocFilterTerm(f)).toThrow(`The filter ${f.key} ${f.operator} ${f.value} cannot be applied`);
  });

  it.each([
    ['no filter', 'level=error', [], 'level=error'],
    ['one filter', 'level=error | count', [filter('host', '=', 'a')], 'level=error host="a" | count'],
    ['two filters in order', 'x', [filter('host', '=', 'a'), filter('region', '!=', 'eu')], 'x host="a" NOT region="eu"'],
    ['a filter the search holds already', 'host="a" x', [filter('host', '=', 'a')], 'host="a" x'],
    ['an empty search', '', [filter('host', '=', 'a')], 'host="a"'],
    ['a search with OR', 'a OR b', [filter('host', '=', 'a')], '(a OR b) host="a"'],
    ['a filter against the search’s own NOT term', 'NOT host="a"', [filter('host', '=', 'a')], 'NOT host="a" host="a"'],
  ])('applies %s', (_name, text, filters, want) => {
    expect(applyAdHocFilters(text, filters)).toBe(want);
  });
});
