import type { AdHocVariableFilter } from '@grafana/data';

/*
 * Edits of an ad-hoc search text: the quoted form of values and field names, and
 * the `field="value"` terms that log details and ad-hoc filters add to a search.
 *
 * A search is a list of terms (`field=value`, quoted text, `OR`, `NOT`,
 * parentheses) optionally followed by `|` commands. Terms are added in front of
 * the first command, because the commands work on the events the terms select.
 * Every value is quoted, with `"` and `\` escaped by a backslash, so no value can
 * change the meaning of the search around it.
 */

/** A text as one quoted search word. */
export function quoteSearchText(text: string): string {
  return `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

// A field name of these characters reads as one word; anything else (blanks,
// quotes, operators, brackets, non-ASCII) is quoted like a value.
const PLAIN_FIELD = /^[A-Za-z_][A-Za-z0-9_.]*$/;
const KEYWORDS = new Set(['AND', 'OR', 'NOT']);

/** A field name as the left side of a term: bare when it is a plain word, quoted otherwise. */
export function searchFieldName(name: string): string {
  return PLAIN_FIELD.test(name) && !KEYWORDS.has(name.toUpperCase()) ? name : quoteSearchText(name);
}

/** The term `field="value"` that selects events whose member equals the value. */
export function fieldFilterTerm(field: string, value: string): string {
  return `${searchFieldName(field)}=${quoteSearchText(value)}`;
}

interface Token {
  text: string;
  start: number;
  end: number;
  /** Parentheses open where the token starts. */
  depth: number;
}

interface ScannedSearch {
  /** Tokens before the first command. */
  tokens: Token[];
  /** Where the first `|` outside quotes stands; the text's length when there is none. */
  commandsAt: number;
}

// Splits the part before the first command into blank-separated tokens; quoted
// text stays inside its token, whatever it holds.
function scan(text: string): ScannedSearch {
  const tokens: Token[] = [];
  let start = -1;
  let depth = 0;
  let startDepth = 0;
  let quoted = false;
  const close = (end: number) => {
    if (start >= 0) {
      tokens.push({ text: text.slice(start, end), start, end, depth: startDepth });
      start = -1;
    }
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '\\') {
        i++;
      } else if (c === '"') {
        quoted = false;
      }
      continue;
    }
    if (/\s/.test(c)) {
      close(i);
      continue;
    }
    if (c === '|') {
      close(i);
      return { tokens, commandsAt: i };
    }
    if (start < 0) {
      start = i;
      startDepth = depth;
    }
    if (c === '"') {
      quoted = true;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth = Math.max(0, depth - 1);
    }
  }
  close(text.length);
  return { tokens, commandsAt: text.length };
}

const isNot = (token: Token | undefined) => token !== undefined && token.text.toUpperCase() === 'NOT';

/**
 * Adds a term to the search, in front of its first command. A search with `OR`
 * at its top level is put in parentheses first, so that the term narrows all of it.
 */
export function addSearchTerm(text: string, term: string): string {
  const { tokens, commandsAt } = scan(text);
  const before = text.slice(0, commandsAt);
  const commands = text.slice(commandsAt);
  let head = before.trim();
  if (tokens.some((t) => t.depth === 0 && t.text.toUpperCase() === 'OR')) {
    head = `(${head})`;
  }
  const joined = head === '' ? term : `${head} ${term}`;
  if (commands === '') {
    return joined;
  }
  const gap = before.slice(before.trimEnd().length);
  return `${joined}${gap === '' || head === '' ? ' ' : gap}${commands}`;
}

// Places of the top-level term, with or without a NOT in front, as [start, end) ranges.
function findTerm(text: string, term: string, negated: boolean): Array<[number, number]> {
  const { tokens } = scan(text);
  const found: Array<[number, number]> = [];
  tokens.forEach((t, i) => {
    if (t.depth !== 0 || t.text !== term || isNot(tokens[i - 1]) !== negated) {
      return;
    }
    found.push([negated ? tokens[i - 1].start : t.start, t.end]);
  });
  return found;
}

// Cuts the ranges out together with the blanks that joined them to the text before
// (or, for the first term, after) them, so no double blank is left behind.
function cut(text: string, ranges: Array<[number, number]>): string {
  let out = text;
  for (const [start, end] of [...ranges].reverse()) {
    const keep = out.slice(0, start).trimEnd();
    let from = keep.length;
    let to = end;
    if (keep === '') {
      from = 0;
      to = end + (out.slice(end).length - out.slice(end).trimStart().length);
    }
    out = out.slice(0, from) + out.slice(to);
  }
  return out;
}

/** Whether the search holds the term at its top level, negated (NOT term) or not. */
export function hasSearchTerm(text: string, term: string, negated: boolean): boolean {
  return findTerm(text, term, negated).length > 0;
}

/**
 * Makes sure the search holds the term (negated or not) once: an opposite term is
 * removed and the term is added unless it is already there.
 */
export function setSearchTerm(text: string, term: string, negated: boolean): string {
  const without = cut(text, findTerm(text, term, !negated));
  if (hasSearchTerm(without, term, negated)) {
    return without;
  }
  return addSearchTerm(without, negated ? `NOT ${term}` : term);
}

/** Removes the term where it stands at the top level of the search, negated or not. */
export function removeSearchTerm(text: string, term: string, negated: boolean): string {
  return cut(text, findTerm(text, term, negated));
}

/**
 * A second click on a filter removes it: a present term goes; otherwise the term
 * is set (replacing its opposite).
 */
export function toggleSearchTerm(text: string, term: string, negated: boolean): string {
  if (hasSearchTerm(text, term, negated)) {
    return removeSearchTerm(text, term, negated);
  }
  return setSearchTerm(text, term, negated);
}

const NUMBER = /^-?\d+(\.\d+)?$/;

/** Why an ad-hoc filter cannot be written into a search. */
export class UnsupportedFilterError extends Error {
  constructor(filter: AdHocVariableFilter) {
    super(
      `The filter ${filter.key} ${filter.operator} ${filter.value} cannot be applied: ` +
        'Quarlo Search takes the operators = and != (and <, <=, >, >= with a number)'
    );
    this.name = 'UnsupportedFilterError';
  }
}

/**
 * The search term of one ad-hoc filter: `=` and `!=` as `field="value"` and its
 * negation, the multi-value `=|` and `!=|` as a parenthesised OR of such terms,
 * comparisons as `field>=number`. Any other operator, or a comparison with
 * something other than a number, throws UnsupportedFilterError: leaving the filter
 * out would show events the user has filtered away.
 */
export function adHocFilterTerm(filter: AdHocVariableFilter): { term: string; negated: boolean } {
  const { key, operator, value } = filter;
  switch (operator) {
    case '=':
    case '!=':
      return { term: fieldFilterTerm(key, value), negated: operator === '!=' };
    case '=|':
    case '!=|': {
      const values = filter.values && filter.values.length > 0 ? filter.values : [value];
      const terms = values.map((v) => fieldFilterTerm(key, v));
      return { term: terms.length === 1 ? terms[0] : `(${terms.join(' OR ')})`, negated: operator === '!=|' };
    }
    case '<':
    case '<=':
    case '>':
    case '>=':
      if (NUMBER.test(value)) {
        return { term: `${searchFieldName(key)}${operator}${value}`, negated: false };
      }
      throw new UnsupportedFilterError(filter);
    default:
      throw new UnsupportedFilterError(filter);
  }
}

/**
 * The search narrowed by every filter, in order: each becomes a term unless the
 * search already holds it. The search's own terms are never taken away.
 */
export function applyAdHocFilters(text: string, filters: readonly AdHocVariableFilter[]): string {
  return filters.reduce((search, filter) => {
    const { term, negated } = adHocFilterTerm(filter);
    return hasSearchTerm(search, term, negated) ? search : addSearchTerm(search, negated ? `NOT ${term}` : term);
  }, text);
}
