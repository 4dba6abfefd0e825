import { describe, expect, it } from 'vitest';

import { errorText } from './errors';

describe('errorText', () => {
  it.each([
    ['the message of a 502 body', { status: 502, data: { message: 'failed to load saved search ids: x' } }, 'failed to load saved search ids: x'],
    ['an Error', new Error('network down'), 'network down'],
    ['a plain text', 'plain', 'plain'],
    ['a body without message falls back to the status', { status: 502, statusText: 'Bad Gateway', data: {} }, '502 Bad Gateway'],
    ['an empty body message falls back to the error text', { data: { message: '' }, message: 'outer' }, 'outer'],
    ['nothing usable', { data: null }, 'Unknown error'],
    ['undefined', undefined, 'Unknown error'],
  ])('%s', (_name, err, expected) => {
    expect(errorText(err)).toBe(expected);
  });
});
