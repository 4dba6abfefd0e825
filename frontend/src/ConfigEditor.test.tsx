import * as React from 'react';
import type { DataSourceSettings } from '@grafana/data';
import { fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';

import { renderStateful } from '../test/stateful';
import { ConfigEditor } from './ConfigEditor';
import type { QuarloDataSourceOptions, QuarloSecureJsonData } from './types';

type Options = DataSourceSettings<QuarloDataSourceOptions, QuarloSecureJsonData>;

function settings(patch: Partial<Options> = {}): Options {
  return {
    id: 1,
    uid: 'q1',
    orgId: 1,
    name: 'Quarlo',
    type: 'quarlocloud-search-datasource',
    typeName: 'Quarlo Search',
    typeLogoUrl: '',
    access: 'proxy',
    url: '',
    user: '',
    database: '',
    basicAuth: false,
    basicAuthUser: '',
    isDefault: false,
    withCredentials: false,
    readOnly: false,
    jsonData: {},
    secureJsonFields: {},
    ...patch,
  } as Options;
}

// Holds the options the way Grafana's settings page does, so typing accumulates.
function renderEditor(initial: Options) {
  return renderStateful(initial, (options, onOptionsChange) => (
    <ConfigEditor options={options} onOptionsChange={onOptionsChange} />
  ));
}

describe('ConfigEditor', () => {
  it('writes URL, client id and timeout to jsonData and the secret only to secureJsonData', async () => {
    const user = userEvent.setup();
    const seen = renderEditor(settings());

    await user.type(screen.getByLabelText(/Organisation URL/), 'https://search.example.com:8089');
    await user.type(screen.getByLabelText(/Client ID/), 'svc-grafana');
    await user.type(screen.getByLabelText(/Client secret/), 's3cr3t');
    await user.type(screen.getByLabelText(/Query timeout/), '2.5');

    expect(seen.current.jsonData).toEqual({
      quarloOrgBaseUrl: 'https://search.example.com:8089',
      clientId: 'svc-grafana',
      queryTimeoutSec: 2.5,
    });
    expect(seen.current.secureJsonData).toEqual({ clientSecret: 's3cr3t' });
    expect(JSON.stringify(seen.current.jsonData)).not.toContain('s3cr3t');
  });

  // What the timeout field stores for what is typed into it; absent means no limit.
  it.each([
    ['a whole number', undefined, '45', 45],
    ['a fraction', undefined, '2.5', 2.5],
    ['an exponent', undefined, '1e3', 1000],
    ['zero', 30, '0', 0],
    ['nothing, over a stored value', 30, '', undefined],
    ['text that is not a number', 30, 'soon', undefined],
  ])('stores %s as a number or not at all', (_name, initial, typed, stored) => {
    const seen = renderEditor(settings({ jsonData: { clientId: 'c', queryTimeoutSec: initial } }));
    // The whole text at once: the field is a number input, whose caret jsdom does not keep.
    fireEvent.change(screen.getByLabelText(/Query timeout/), { target: { value: typed } });
    expect(seen.current.jsonData.queryTimeoutSec).toBe(stored);
    expect('queryTimeoutSec' in seen.current.jsonData).toBe(stored !== undefined);
    expect(seen.current.jsonData.clientId).toBe('c');
  });

  it('shows a configured secret as such and resets it on request', async () => {
    const user = userEvent.setup();
    const seen = renderEditor(settings({ secureJsonFields: { clientSecret: true } }));

    const secret = screen.getByLabelText(/Client secret/) as HTMLInputElement;
    expect(secret.disabled).toBe(true);
    expect(secret.value).toBe('configured');

    await user.click(screen.getByRole('button', { name: 'Reset' }));
    expect(seen.current.secureJsonFields.clientSecret).toBe(false);
    expect(seen.current.secureJsonData).toEqual({ clientSecret: '' });
    expect((screen.getByLabelText(/Client secret/) as HTMLInputElement).disabled).toBe(false);
  });

  it.each([
    ['ftp://search.example.com', true],
    ['search.example.com', true],
    [' https://search.example.com', true],
    ['https://search.example.com', false],
    ['HTTP://10.0.0.1:8089/base', false],
  ])('flags the URL %j as invalid: %s', (url, flagged) => {
    renderEditor(settings({ jsonData: { quarloOrgBaseUrl: url } }));
    expect(screen.queryByText(/Must start with http/) !== null).toBe(flagged);
  });

  it.each([
    [/Message field/, 'messageField', '_raw'],
    [/Level field/, 'levelField', 'level'],
  ] as const)('%s shows its default, stores a name and drops an emptied one', async (label, key, placeholder) => {
    const user = userEvent.setup();
    const seen = renderEditor(settings({ jsonData: { clientId: 'c' } }));
    const field = screen.getByLabelText(label) as HTMLInputElement;
    expect(field.placeholder).toBe(placeholder);
    await user.type(field, 'msg');
    expect(seen.current.jsonData).toEqual({ clientId: 'c', [key]: 'msg' });
    await user.clear(field);
    expect(seen.current.jsonData).toEqual({ clientId: 'c' });
  });

  it('tells which sign-in the URL leads to while it is typed', async () => {
    const user = userEvent.setup();
    renderEditor(settings());
    const url = screen.getByLabelText(/Organisation URL/);
    expect(screen.queryByRole('status', { name: 'Sign-in' })).toBeNull();

    await user.type(url, 'https://acme.prod.quarlo.cloud');
    expect(screen.getByRole('status', { name: 'Sign-in' }).textContent).toMatch(/^Hosted organisation \(production\): .*client credentials/);

    await user.type(url, '/');
    const hint = screen.getByRole('status', { name: 'Sign-in' });
    expect(hint.textContent).toMatch(/Self-managed service: .* at https:\/\/acme\.prod\.quarlo\.cloud\/\/api\/v1\/auth\/login/);
    expect(hint.textContent).toMatch(/Remove the trailing slash/);

    await user.clear(url);
    await user.type(url, 'http://localhost:8080');
    expect(screen.getByRole('status', { name: 'Sign-in' }).textContent).toMatch(/certificates are not verified/);
  });
});
