import * as React from 'react';
import type { DataSourceSettings } from '@grafana/data';
import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { renderStateful } from '../test/stateful';
import { ConfigEditor } from './ConfigEditor';
import { withTarget } from './DataLinksEditor';
import type { DataLinkSetting, QuarloDataSourceOptions, QuarloSecureJsonData } from './types';

// Grafana's picker lists the server's data sources; here a select of two.
vi.mock('@grafana/runtime', () => ({
  DataSourcePicker: ({ inputId, current, onChange }: { inputId: string; current: string | null; onChange: (ds: unknown) => void }) => (
    <select
      id={inputId}
      aria-label="Data source picker"
      value={current ?? ''}
      onChange={(e) => onChange({ uid: e.currentTarget.value, name: e.currentTarget.selectedOptions[0].text })}
    >
      <option value="">Choose</option>
      <option value="tempo-1">Traces</option>
      <option value="loki-2">Other logs</option>
    </select>
  ),
}));

type Options = DataSourceSettings<QuarloDataSourceOptions, QuarloSecureJsonData>;

function renderEditor(jsonData: QuarloDataSourceOptions) {
  const initial = { jsonData, secureJsonFields: {} } as unknown as Options;
  return renderStateful(initial, (options, onOptionsChange) => (
    <ConfigEditor options={options} onOptionsChange={onOptionsChange} />
  ));
}

describe('data links in the config editor', () => {
  it('adds a URL link and an internal link, and removes them again', async () => {
    const user = userEvent.setup();
    const seen = renderEditor({ clientId: 'c' });

    await user.click(screen.getByRole('button', { name: 'Add data link' }));
    await user.type(screen.getByLabelText('Data link 1 field'), 'request_id');
    await user.type(screen.getByLabelText('Data link 1 title'), 'Open request');
    await user.click(screen.getByLabelText('Data link 1 URL'));
    await user.paste('https://req.example.com/${__value.raw}');

    await user.click(screen.getByRole('button', { name: 'Add data link' }));
    await user.type(screen.getByLabelText('Data link 2 field'), 'trace_id');
    await user.type(screen.getByLabelText('Data link 2 title'), 'Trace');
    await user.click(screen.getAllByRole('radio', { name: 'Data source' })[1]);
    await user.selectOptions(screen.getByLabelText('Data source picker'), 'tempo-1');
    await user.click(screen.getByLabelText('Data link 2 query'));
    await user.paste('id=${__value.raw}');

    expect(seen.current.jsonData).toEqual({
      clientId: 'c',
      dataLinks: [
        { field: 'request_id', title: 'Open request', url: 'https://req.example.com/${__value.raw}' },
        { field: 'trace_id', title: 'Trace', datasourceUid: 'tempo-1', datasourceName: 'Traces', query: 'id=${__value.raw}' },
      ],
    });

    await user.clear(screen.getByLabelText('Data link 2 query'));
    expect(seen.current.jsonData.dataLinks?.[1]).toEqual({
      field: 'trace_id',
      title: 'Trace',
      datasourceUid: 'tempo-1',
      datasourceName: 'Traces',
    });

    await user.click(screen.getByRole('button', { name: 'Remove data link 1' }));
    expect(seen.current.jsonData.dataLinks?.map((l) => l.field)).toEqual(['trace_id']);
    await user.click(screen.getByRole('button', { name: 'Remove data link 1' }));
    expect(seen.current.jsonData).toEqual({ clientId: 'c' });
  }, 30000);

  it('shows stored links and marks a link without a field', () => {
    renderEditor({
      dataLinks: [
        { field: '', title: 'x', url: 'https://a' },
        { field: 'trace_id', title: 'Trace', datasourceUid: 'loki-2', datasourceName: 'Other logs' },
      ],
    });
    expect((screen.getByLabelText('Data link 1 URL') as HTMLInputElement).value).toBe('https://a');
    expect((screen.getByLabelText('Data source picker') as HTMLSelectElement).value).toBe('loki-2');
    expect((screen.getByLabelText('Data link 2 query') as HTMLInputElement).placeholder).toBe('${__value.raw}');
    expect(screen.getAllByText('The event member whose values get the link')).toHaveLength(1);
  });

  it.each<[string, DataLinkSetting, 'url' | 'datasource', DataLinkSetting]>([
    [
      'a URL link to a data source link',
      { field: 'f', title: 't', url: 'https://a' },
      'datasource',
      { field: 'f', title: 't', datasourceUid: '', datasourceName: '' },
    ],
    [
      'a data source link to a URL link',
      { field: 'f', title: 't', datasourceUid: 'u', datasourceName: 'n', query: 'q' },
      'url',
      { field: 'f', title: 't', url: '' },
    ],
    ['a URL link to itself', { field: 'f', title: 't', url: 'https://a' }, 'url', { field: 'f', title: 't', url: 'https://a' }],
  ])('turns %s without keeping the other target', (_name, link, target, want) => {
    expect(withTarget(link, target)).toEqual(want);
  });
});
