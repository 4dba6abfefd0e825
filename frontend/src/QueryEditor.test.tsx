import * as React from 'react';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import type { DataSource } from './datasource';
import { EXAMPLE_SEARCHES } from './examples';
import { QueryEditor } from './QueryEditor';
import type { QuarloQuery } from './types';

function fakeDatasource(load: () => Promise<string[]>) {
  return { getSavedSearchIds: vi.fn(load) } as unknown as DataSource & { getSavedSearchIds: ReturnType<typeof vi.fn> };
}

function renderEditor(initial: QuarloQuery, datasource: DataSource) {
  const seen = { current: initial };
  const onRunQuery = vi.fn();
  function Host() {
    const [query, setQuery] = React.useState(initial);
    return (
      <QueryEditor
        query={query}
        datasource={datasource}
        onRunQuery={onRunQuery}
        onChange={(next) => {
          seen.current = next;
          setQuery(next);
        }}
      />
    );
  }
  render(<Host />);
  return { seen, onRunQuery };
}

async function openSelect(label: RegExp) {
  const input = screen.getByLabelText(label);
  fireEvent.keyDown(input, { key: 'ArrowDown' });
}

describe('QueryEditor', () => {
  it('edits a multi-line ad-hoc search and runs it on blur, without loading saved searches', async () => {
    const user = userEvent.setup();
    const ds = fakeDatasource(() => Promise.resolve([]));
    const { seen, onRunQuery } = renderEditor({ refId: 'A', type: 'adhoc', query: '' }, ds);

    const text = screen.getByLabelText(/Search expression/);
    await user.type(text, 'level=error{enter}| count by host');
    expect(seen.current.query).toBe('level=error\n| count by host');
    expect(onRunQuery).not.toHaveBeenCalled();

    await user.tab();
    expect(onRunQuery).toHaveBeenCalledTimes(1);
    expect(ds.getSavedSearchIds).not.toHaveBeenCalled();
  });

  it('switches to a saved search and lists the ids from the resource', async () => {
    const user = userEvent.setup();
    const ds = fakeDatasource(() => Promise.resolve(['nightly-errors', 'a & b']));
    const { seen, onRunQuery } = renderEditor({ refId: 'A', type: 'adhoc', query: 'x' }, ds);

    await user.click(screen.getByText('Saved search'));
    expect(seen.current.type).toBe('saved');
    expect(seen.current.query).toBe('x');
    await waitFor(() => expect(ds.getSavedSearchIds).toHaveBeenCalledTimes(1));

    await openSelect(/Saved search ID/);
    expect(await screen.findByText('nightly-errors')).toBeTruthy();
    await user.click(screen.getByText('a & b'));
    expect(seen.current.savedSearchId).toBe('a & b');
    expect(onRunQuery).toHaveBeenCalledTimes(1);
  });

  it('keeps a chosen id that the service no longer lists', async () => {
    const ds = fakeDatasource(() => Promise.resolve(['other']));
    renderEditor({ refId: 'A', type: 'saved', savedSearchId: '$search' }, ds);
    await waitFor(() => expect(ds.getSavedSearchIds).toHaveBeenCalled());
    expect(screen.getByText('$search')).toBeTruthy();
  });

  it.each([
    ['the message of a 502 answer', { status: 502, data: { message: 'failed to add Authorization: auth error, status=401, body=denied' } }, 'failed to add Authorization: auth error, status=401, body=denied'],
    ['the text of any other error', new Error('Network Error'), 'Network Error'],
  ])('shows %s when the list cannot be loaded', async (_name, failure, shown) => {
    const ds = fakeDatasource(() => Promise.reject(failure));
    renderEditor({ refId: 'A', type: 'saved', savedSearchId: '' }, ds);
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByText('Could not load the saved searches')).toBeTruthy();
  });

  it('shows a failed load only while the saved-search type is chosen', async () => {
    const user = userEvent.setup();
    const ds = fakeDatasource(() => Promise.reject(new Error('list failed')));
    renderEditor({ refId: 'A', type: 'adhoc', query: 'q' }, ds);
    expect(ds.getSavedSearchIds).not.toHaveBeenCalled();

    // The same failure is shown once the list is asked for...
    await user.click(screen.getByText('Saved search'));
    expect(await screen.findByText('list failed')).toBeTruthy();
    // ...and goes with the saved-search type.
    await user.click(screen.getByText('Ad-hoc search'));
    expect(screen.queryByText('Could not load the saved searches')).toBeNull();
    expect(screen.queryByText('list failed')).toBeNull();
    expect(ds.getSavedSearchIds).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['absent', undefined, 'Logs', 'logs'],
    ['logs', 'logs', 'Table', 'table'],
  ])('switches the format from %s and runs the query', async (_name, format, click, want) => {
    const user = userEvent.setup();
    const ds = fakeDatasource(() => Promise.resolve([]));
    const { seen, onRunQuery } = renderEditor({ refId: 'A', type: 'adhoc', query: 'q', format: format as QuarloQuery['format'] }, ds);
    const checked = screen.getByRole('radio', { name: format === 'logs' ? 'Logs' : 'Table' }) as HTMLInputElement;
    expect(checked.checked).toBe(true);

    await user.click(screen.getByRole('radio', { name: click }));
    expect(seen.current).toEqual({ refId: 'A', type: 'adhoc', query: 'q', format: want });
    expect(onRunQuery).toHaveBeenCalledTimes(1);
  });

  it('offers example searches with the ad-hoc type only', async () => {
    const user = userEvent.setup();
    renderEditor({ refId: 'A', type: 'adhoc', query: '' }, fakeDatasource(() => Promise.resolve([])));
    const examples = screen.getByRole('list', { name: 'Example searches' });
    expect([...examples.querySelectorAll('code')].map((c) => c.textContent)).toEqual(EXAMPLE_SEARCHES.map((e) => e.search));
    await user.click(screen.getByText('Saved search'));
    expect(screen.queryByRole('list', { name: 'Example searches', hidden: true })).toBeNull();
  });
});
