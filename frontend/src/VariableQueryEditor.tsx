import * as React from 'react';
import type { ChangeEvent } from 'react';
import type { QueryEditorProps, SelectableValue } from '@grafana/data';
import { Field, Input, RadioButtonGroup, TextArea } from '@grafana/ui';

import type { DataSource } from './datasource';
import type { QuarloDataSourceOptions, QuarloQuery, QuarloVariableQuery, VariableSource } from './types';

type Props = QueryEditorProps<DataSource, QuarloQuery, QuarloDataSourceOptions, QuarloVariableQuery>;

const SOURCE_OPTIONS: Array<SelectableValue<VariableSource>> = [
  { label: 'Saved-search IDs', value: 'savedSearchIds', description: 'The ids of the searches saved on the service' },
  { label: 'Field values', value: 'fieldValues', description: 'The distinct values of one member of a search’s events' },
];

export function VariableQueryEditor({ query, onChange }: Props) {
  const source = query.source ?? 'savedSearchIds';
  const update = (patch: Partial<QuarloVariableQuery>) =>
    onChange({ ...query, refId: query.refId ?? 'variable', source, ...patch });

  return (
    <div>
      <Field label="Values from">
        <RadioButtonGroup<VariableSource> options={SOURCE_OPTIONS} value={source} onChange={(value) => update({ source: value })} />
      </Field>
      {source === 'fieldValues' && (
        <>
          <Field label="Search" description="Runs over the dashboard's time range">
            <TextArea
              id="quarlo-variable-search"
              rows={2}
              value={query.query ?? ''}
              placeholder="level=error"
              onChange={(e: ChangeEvent<HTMLTextAreaElement>) => update({ query: e.currentTarget.value })}
            />
          </Field>
          <Field label="Field" description="Event member whose distinct values become the variable's values">
            <Input
              id="quarlo-variable-field"
              width={40}
              value={query.field ?? ''}
              placeholder="host"
              onChange={(e: ChangeEvent<HTMLInputElement>) => update({ field: e.currentTarget.value })}
            />
          </Field>
        </>
      )}
    </div>
  );
}
