import * as React from 'react';
import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';

import { renderStateful } from '../test/stateful';

import type { SearchSource } from './searchSource';
import type { QuarloVariableQuery } from './types';
import { VariableQueryEditor } from './VariableQueryEditor';

// Grafana runs the variable's query on every change the editor hands it; the
// changes recorded here are the searches a user would start.
function renderEditor(initial: QuarloVariableQuery) {
  return renderStateful(initial, (query, onChange) => (
    <VariableQueryEditor query={query} datasource={{} as SearchSource} onRunQuery={() => {}} onChange={onChange} />
  )).changes;
}

describe('VariableQueryEditor', () => {
  it('hands the search over when the box is left, not on each keystroke', async () => {
    const user = userEvent.setup();
    const changes = renderEditor({ refId: 'V', source: 'fieldValues', field: 'host' });
    await user.type(screen.getByRole('textbox', { name: /^Search/ }), 'level=error');
    expect(changes).toEqual([]);
    await user.tab();
    expect(changes).toEqual([{ refId: 'V', source: 'fieldValues', field: 'host', query: 'level=error' }]);
    // Leaving it again unchanged starts nothing.
    await user.click(screen.getByRole('textbox', { name: /^Search/ }));
    await user.tab();
    expect(changes).toHaveLength(1);
  });

  it.each([
    ['the search', /^Search/, 'query', 'level=error'],
    ['the field', /^Field/, 'field', 'host'],
  ])('hands %s over on Enter', async (_name, label, key, typed) => {
    const user = userEvent.setup();
    const changes = renderEditor({ refId: 'V', source: 'fieldValues' });
    await user.type(screen.getByRole('textbox', { name: label }), typed);
    expect(changes).toEqual([]);
    await user.keyboard('{Enter}');
    expect(changes).toEqual([{ refId: 'V', source: 'fieldValues', [key]: typed }]);
  });

  it('starts a new line of the search with Shift+Enter without handing it over', async () => {
    const user = userEvent.setup();
    const changes = renderEditor({ refId: 'V', source: 'fieldValues' });
    const search = screen.getByRole('textbox', { name: /^Search/ });
    await user.type(search, 'level=error{Shift>}{Enter}{/Shift}| count');
    expect(changes).toEqual([]);
    await user.tab();
    expect(changes.map((c) => c.query)).toEqual(['level=error\n| count']);
  });

  it('switches the source at once', async () => {
    const user = userEvent.setup();
    const changes = renderEditor({ refId: 'V' });
    await user.click(screen.getByRole('radio', { name: 'Field values' }));
    expect(changes).toEqual([{ refId: 'V', source: 'fieldValues' }]);
  });
});
