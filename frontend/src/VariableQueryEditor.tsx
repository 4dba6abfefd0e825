import * as React from 'react';
import type { ChangeEvent, KeyboardEvent } from 'react';
import type { QueryEditorProps, SelectableValue } from '@grafana/data';
import { Field, Input, RadioButtonGroup, TextArea } from '@grafana/ui';

import type { SearchSource } from './searchSource';
import type { QuarloDataSourceOptions, QuarloQuery, QuarloVariableQuery, VariableSource } from './types';

type Props = QueryEditorProps<SearchSource, QuarloQuery, QuarloDataSourceOptions, QuarloVariableQuery>;

const SOURCE_OPTIONS: Array<SelectableValue<VariableSource>> = [
  { label: 'Saved-search IDs', value: 'savedSearchIds', description: 'The ids of the searches saved on the service' },
  { label: 'Field values', value: 'fieldValues', description: 'The distinct values of one member of a search’s events' },
];

type TextKey = 'query' | 'field';

/**
 * Grafana runs the variable's query on every change it is handed, and each run is
 * a search on the service; so the texts are kept here while they are typed and
 * handed over when the input is left or confirmed with Enter (Shift+Enter starts
 * a new line in the search).
 */
function useCommittedText(value: string | undefined, commit: (text: string) => void) {
  const [text, setText] = React.useState(value ?? '');
  React.useEffect(() => setText(value ?? ''), [value]);
  const done = () => {
    if (text !== (value ?? '')) {
      commit(text);
    }
  };
  return { text, setText, done };
}

export function VariableQueryEditor({ query, onChange }: Props) {
  const source = query.source ?? 'savedSearchIds';
  const update = (patch: Partial<QuarloVariableQuery>) =>
    onChange({ ...query, refId: query.refId ?? 'variable', source, ...patch });
  const commitText = (key: TextKey) => (text: string) => update({ [key]: text });
  const search = useCommittedText(query.query, commitText('query'));
  const field = useCommittedText(query.field, commitText('field'));
  const onEnter = (done: () => void) => (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      done();
    }
  };

  return (
    <div>
      <Field label="Values from">
        <RadioButtonGroup<VariableSource> options={SOURCE_OPTIONS} value={source} onChange={(value) => update({ source: value })} />
      </Field>
      {source === 'fieldValues' && (
        <>
          <Field label="Search" description="Runs over the dashboard's time range when the box is left or Enter is pressed">
            <TextArea
              id="quarlo-variable-search"
              rows={2}
              value={search.text}
              placeholder="level=error"
              onChange={(e: ChangeEvent<HTMLTextAreaElement>) => search.setText(e.currentTarget.value)}
              onBlur={search.done}
              onKeyDown={onEnter(search.done)}
            />
          </Field>
          <Field label="Field" description="Event member whose distinct values become the variable's values">
            <Input
              id="quarlo-variable-field"
              width={40}
              value={field.text}
              placeholder="host"
              onChange={(e: ChangeEvent<HTMLInputElement>) => field.setText(e.currentTarget.value)}
              onBlur={field.done}
              onKeyDown={onEnter(field.done)}
            />
          </Field>
        </>
      )}
    </div>
  );
}
