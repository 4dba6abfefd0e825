import * as React from 'react';
import type { ChangeEvent } from 'react';
import type { DataSourcePluginOptionsEditorProps } from '@grafana/data';
import { Alert, Field, FieldSet, Input, SecretInput } from '@grafana/ui';

import { DataLinksEditor } from './DataLinksEditor';
import { adviseOnUrl, describeSignIn } from './signIn';
import {
  DEFAULT_LEVEL_FIELD,
  DEFAULT_MESSAGE_FIELD,
  type QuarloDataSourceOptions,
  type QuarloSecureJsonData,
} from './types';

type Props = DataSourcePluginOptionsEditorProps<QuarloDataSourceOptions, QuarloSecureJsonData>;

const INPUT_WIDTH = 60;

// Members named for the logs format; an empty field leaves the backend's default.
const LOG_FIELDS: ReadonlyArray<{
  key: 'messageField' | 'levelField';
  label: string;
  description: string;
  placeholder: string;
}> = [
  {
    key: 'messageField',
    label: 'Message field',
    description: 'Event member shown as the log line when a query is formatted as logs',
    placeholder: DEFAULT_MESSAGE_FIELD,
  },
  {
    key: 'levelField',
    label: 'Level field',
    description: 'Event member whose value colours a log line by its level',
    placeholder: DEFAULT_LEVEL_FIELD,
  },
];

export function ConfigEditor({ options, onOptionsChange }: Props) {
  const { jsonData, secureJsonFields } = options;
  const secureJsonData = (options.secureJsonData ?? {}) as QuarloSecureJsonData;

  const setJsonData = (patch: Partial<QuarloDataSourceOptions>) =>
    onOptionsChange({ ...options, jsonData: { ...jsonData, ...patch } });

  const onTimeoutChange = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.currentTarget.value.trim();
    const next = { ...jsonData };
    // Empty means "no limit": drop the key so the backend sees it as absent.
    if (text === '') {
      delete next.queryTimeoutSec;
    } else {
      const seconds = Number(text);
      if (!Number.isFinite(seconds)) {
        return;
      }
      next.queryTimeoutSec = seconds;
    }
    onOptionsChange({ ...options, jsonData: next });
  };

  const onSecretChange = (event: ChangeEvent<HTMLInputElement>) =>
    onOptionsChange({
      ...options,
      secureJsonData: { ...secureJsonData, clientSecret: event.currentTarget.value },
    });

  // The stored secret is never sent to the browser; resetting only marks it for replacement.
  const onSecretReset = () =>
    onOptionsChange({
      ...options,
      secureJsonFields: { ...secureJsonFields, clientSecret: false },
      secureJsonData: { ...secureJsonData, clientSecret: '' },
    });

  // An emptied field is dropped so that the backend applies its default.
  const setOptionalText = (key: (typeof LOG_FIELDS)[number]['key'], text: string) => {
    const next = { ...jsonData };
    if (text === '') {
      delete next[key];
    } else {
      next[key] = text;
    }
    onOptionsChange({ ...options, jsonData: next });
  };

  // An emptied list is dropped, so the settings read as they did before any link.
  const onLinksChange = (links: QuarloDataSourceOptions['dataLinks']) => {
    const next = { ...jsonData };
    if (links && links.length > 0) {
      next.dataLinks = links;
    } else {
      delete next.dataLinks;
    }
    onOptionsChange({ ...options, jsonData: next });
  };

  const baseUrl = jsonData.quarloOrgBaseUrl ?? '';
  const advice = adviseOnUrl(baseUrl);

  return (
    <FieldSet label="Quarlo Search">
      <Field
        label="Organisation URL"
        description="Base address of your organisation's search service, e.g. https://search.example.com"
        invalid={advice.error !== undefined}
        error={advice.error}
        required
      >
        <Input
          id="quarlo-org-base-url"
          width={INPUT_WIDTH}
          value={baseUrl}
          placeholder="https://search.example.com"
          onChange={(e: ChangeEvent<HTMLInputElement>) => setJsonData({ quarloOrgBaseUrl: e.currentTarget.value })}
        />
      </Field>
      {advice.signIn && (
        <div data-testid="quarlo-sign-in" role="status" aria-label="Sign-in">
          <p>{describeSignIn(advice.signIn)}</p>
          {advice.warnings.map((warning) => (
            <Alert key={warning} severity="warning" title={warning} />
          ))}
        </div>
      )}
      <Field label="Client ID" description="Client id of the API client (user name for a self-managed service)" required>
        <Input
          id="quarlo-client-id"
          width={INPUT_WIDTH}
          value={jsonData.clientId ?? ''}
          autoComplete="off"
          onChange={(e: ChangeEvent<HTMLInputElement>) => setJsonData({ clientId: e.currentTarget.value })}
        />
      </Field>
      <Field label="Client secret" description="Stored encrypted by Grafana; it cannot be read back, only replaced" required>
        <SecretInput
          id="quarlo-client-secret"
          width={INPUT_WIDTH}
          isConfigured={Boolean(secureJsonFields?.clientSecret)}
          value={secureJsonData.clientSecret ?? ''}
          placeholder="Client secret"
          autoComplete="new-password"
          onChange={onSecretChange}
          onReset={onSecretReset}
        />
      </Field>
      <Field
        label="Query timeout (seconds)"
        description="Longest wait for a search job before it is cancelled; empty or 0 means no limit"
      >
        <Input
          id="quarlo-query-timeout"
          type="number"
          min={0}
          step="any"
          width={20}
          value={jsonData.queryTimeoutSec ?? ''}
          placeholder="no limit"
          onChange={onTimeoutChange}
        />
      </Field>
      {LOG_FIELDS.map(({ key, label, description, placeholder }) => (
        <Field key={key} label={label} description={description}>
          <Input
            id={`quarlo-${key}`}
            width={INPUT_WIDTH}
            value={jsonData[key] ?? ''}
            placeholder={placeholder}
            onChange={(e: ChangeEvent<HTMLInputElement>) => setOptionalText(key, e.currentTarget.value)}
          />
        </Field>
      ))}
      <DataLinksEditor links={jsonData.dataLinks ?? []} onChange={onLinksChange} />
    </FieldSet>
  );
}
