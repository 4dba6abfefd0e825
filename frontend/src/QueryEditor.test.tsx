import * as React from 'react';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import type { DataSource } from './datasource';
import { EXAMPLE_SEARCHES } from './examples';
import { parseMaxEvents, QueryEditor } from './QueryEditor';
import { QueryHelp } from './QueryHelp';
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
    ['absent', undefined, 'Table', 'Logs', 'logs'],
    ['logs', 'logs', 'Logs', 'Table', 'table'],
    ['table', 'table', 'Table', 'Time series', 'time_series'],
    ['time series', 'time_series', 'Time series', 'Logs', 'logs'],
  ])('switches the format from %s and runs the query', async (_name, format, shown, click, want) => {
    const user = userEvent.setup();
    const ds = fakeDatasource(() => Promise.resolve([]));
    const { seen, onRunQuery } = renderEditor({ refId: 'A', type: 'adhoc', query: 'q', format: format as QuarloQuery['format'] }, ds);
    const checked = screen.getByRole('radio', { name: shown }) as HTMLInputElement;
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

  it.each([
    ['a limit', '', '500', 500],
    ['the lowest limit', '', '1', 1],
    ['the highest limit', '', '10000', 10000],
  ])('stores %s of Max events when the box is left', async (_name, _before, typed, want) => {
    const user = userEvent.setup();
    const { seen, onRunQuery } = renderEditor({ refId: 'A', type: 'adhoc', query: 'q' }, fakeDatasource(() => Promise.resolve([])));
    await user.type(screen.getByLabelText(/Max events/), typed);
    expect(seen.current.maxEvents).toBeUndefined();
    await user.tab();
    expect(seen.current).toEqual({ refId: 'A', type: 'adhoc', query: 'q', maxEvents: want });
    expect(onRunQuery).toHaveBeenCalledTimes(1);
  });

  it('removes Max events from the query when the box is emptied', async () => {
    const user = userEvent.setup();
    const { seen } = renderEditor({ refId: 'A', type: 'adhoc', query: 'q', maxEvents: 50 }, fakeDatasource(() => Promise.resolve([])));
    expect((screen.getByLabelText(/Max events/) as HTMLInputElement).value).toBe('50');
    await user.clear(screen.getByLabelText(/Max events/));
    await user.tab();
    expect(seen.current).toEqual({ refId: 'A', type: 'adhoc', query: 'q' });
    expect('maxEvents' in seen.current).toBe(false);
  });

  it.each([['0'], ['10001'], ['2.5'], ['-3'], ['ten'], ['1e3']])('marks Max events %s as wrong and keeps the last limit', async (typed) => {
    const user = userEvent.setup();
    const { seen, onRunQuery } = renderEditor({ refId: 'A', type: 'adhoc', query: 'q', maxEvents: 50 }, fakeDatasource(() => Promise.resolve([])));
    await user.clear(screen.getByLabelText(/Max events/));
    await user.type(screen.getByLabelText(/Max events/), typed);
    await user.tab();
    expect(screen.getByText('A whole number from 1 to 10000')).toBeTruthy();
    expect(seen.current.maxEvents).toBe(50);
    expect(onRunQuery).not.toHaveBeenCalled();
  });

  it.each([
    ['', {}],
    [' 20 ', { value: 20 }],
    ['010', { value: 10 }],
    ['10000', { value: 10000 }],
    ['10001', { error: 'A whole number from 1 to 10000' }],
    ['0x10', { error: 'A whole number from 1 to 10000' }],
  ])('reads the Max events text %j', (text, want) => {
    expect(parseMaxEvents(text)).toEqual(want);
  });
});

describe('QueryHelp', () => {
  it('puts a clicked example into the query, with the format the example is meant for', async () => {
    const user = userEvent.setup();
    const onClickExample = vi.fn();
    const query: QuarloQuery = { refId: 'A', type: 'saved', savedSearchId: 'x', format: 'logs' };
    render(<QueryHelp datasource={{} as DataSource} query={query} onClickExample={onClickExample} />);
    const buttons = screen.getAllByRole('button', { name: /^Use the example / });
    expect(buttons.map((b) => b.textContent)).toEqual(EXAMPLE_SEARCHES.map((e) => e.search));

    await user.click(screen.getByRole('button', { name: 'Use the example level=error host=web-1' }));
    expect(onClickExample).toHaveBeenLastCalledWith({ ...query, type: 'adhoc', query: 'level=error host=web-1' });

    const interval = EXAMPLE_SEARCHES.find((e) => e.search.includes('$__interval'))!;
    await user.click(screen.getByRole('button', { name: `Use the example ${interval.search}` }));
    expect(onClickExample).toHaveBeenLastCalledWith({ ...query, type: 'adhoc', query: interval.search, format: 'time_series' });
  });
});
