import * as React from 'react';
import type { ChangeEvent } from 'react';
import type { DataSourcePluginOptionsEditorProps } from '@grafana/data';
import { Field, FieldSet, Input, SecretInput } from '@grafana/ui';

import type { QuarloDataSourceOptions, QuarloSecureJsonData } from './types';
import { looksLikeBaseUrl } from './validation';

type Props = DataSourcePluginOptionsEditorProps<QuarloDataSourceOptions, QuarloSecureJsonData>;

const INPUT_WIDTH = 60;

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

  const baseUrl = jsonData.quarloOrgBaseUrl ?? '';
  const badUrl = baseUrl !== '' && !looksLikeBaseUrl(baseUrl);

  return (
    <FieldSet label="Quarlo Search">
      <Field
        label="Organisation URL"
        description="Base address of your organisation's search service, e.g. https://search.example.com"
        invalid={badUrl}
        error={badUrl ? 'Must start with http:// or https:// followed by a host name' : undefined}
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
    </FieldSet>
  );
}
