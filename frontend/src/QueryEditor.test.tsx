import * as React from 'react';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import type { DataSource } from './datasource';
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

  it('does not show an error for the ad-hoc type', async () => {
    const ds = fakeDatasource(() => Promise.reject(new Error('never asked')));
    renderEditor({ refId: 'A', type: 'adhoc', query: 'q' }, ds);
    await Promise.resolve();
    expect(screen.queryByText('Could not load the saved searches')).toBeNull();
    expect(ds.getSavedSearchIds).not.toHaveBeenCalled();
  });
});
