import * as React from 'react';
import type { ChangeEvent } from 'react';
import type { QueryEditorProps, SelectableValue } from '@grafana/data';
import { Alert, Field, Input, RadioButtonGroup, Select, TextArea } from '@grafana/ui';

import type { DataSource } from './datasource';
import { errorText } from './errors';
import { EXAMPLE_SEARCHES } from './examples';
import { MAX_EVENTS_LIMIT, type QuarloDataSourceOptions, type QuarloQuery, type QueryFormat, type QueryType } from './types';

type Props = QueryEditorProps<DataSource, QuarloQuery, QuarloDataSourceOptions>;

const TYPE_OPTIONS: Array<SelectableValue<QueryType>> = [
  { label: 'Ad-hoc search', value: 'adhoc', description: 'Run a search expression over the time range' },
  { label: 'Saved search', value: 'saved', description: 'Run a search saved on the service' },
];

const FORMAT_OPTIONS: Array<SelectableValue<QueryFormat>> = [
  { label: 'Table', value: 'table', description: 'One row per event, one column per member' },
  { label: 'Logs', value: 'logs', description: 'Log lines for the logs panel and Explore' },
  {
    label: 'Time series',
    value: 'time_series',
    description: 'One series per group and number, for graphs and alert rules of statistical searches',
  },
];

const FORMATS: readonly QueryFormat[] = ['table', 'logs', 'time_series'];

/** The text of the Max events box as a limit: a whole number from 1 to MAX_EVENTS_LIMIT, or undefined when empty. */
export function parseMaxEvents(text: string): { value?: number; error?: string } {
  const trimmed = text.trim();
  if (trimmed === '') {
    return {};
  }
  const n = Number(trimmed);
  if (!/^\d+$/.test(trimmed) || n < 1 || n > MAX_EVENTS_LIMIT) {
    return { error: `A whole number from 1 to ${MAX_EVENTS_LIMIT}` };
  }
  return { value: n };
}

interface SavedSearchState {
  loading: boolean;
  ids: string[];
  error?: string;
}

export function QueryEditor({ query, datasource, onChange, onRunQuery }: Props) {
  const type = query.type ?? 'adhoc';
  const saved = useSavedSearchIds(datasource, type === 'saved');
  const maxEvents = useMaxEvents(query, onChange, onRunQuery);

  const savedOptions = React.useMemo(() => {
    const options: Array<SelectableValue<string>> = saved.ids.map((id) => ({ label: id, value: id }));
    // Keep a chosen id (or a template variable) visible even when the list lacks it.
    const current = query.savedSearchId;
    if (current && !saved.ids.includes(current)) {
      options.unshift({ label: current, value: current });
    }
    return options;
  }, [saved.ids, query.savedSearchId]);

  return (
    <div>
      <Field label="Query type">
        <RadioButtonGroup<QueryType>
          options={TYPE_OPTIONS}
          value={type === 'adhoc' || type === 'saved' ? type : undefined}
          onChange={(value) => onChange({ ...query, type: value })}
        />
      </Field>
      <Field
        label="Format as"
        description="Logs shows the events as log lines in Explore and the logs panel; Time series draws numbers over time"
      >
        <RadioButtonGroup<QueryFormat>
          options={FORMAT_OPTIONS}
          value={query.format !== undefined && FORMATS.includes(query.format) ? query.format : 'table'}
          onChange={(value) => {
            onChange({ ...query, format: value });
            onRunQuery();
          }}
        />
      </Field>
      {type === 'adhoc' && (
        <Field label="Search expression" description="Line breaks and tabs are sent as single spaces">
          <TextArea
            id="quarlo-query-text"
            rows={4}
            value={query.query ?? ''}
            placeholder="Enter a search expression"
            onChange={(e: ChangeEvent<HTMLTextAreaElement>) => onChange({ ...query, query: e.currentTarget.value })}
            onBlur={onRunQuery}
          />
        </Field>
      )}
      {type === 'adhoc' && (
        <details>
          <summary>Example searches</summary>
          <ul aria-label="Example searches">
            {EXAMPLE_SEARCHES.map(({ search, meaning }) => (
              <li key={search}>
                <code>{search}</code>: {meaning}
              </li>
            ))}
          </ul>
          <p>
            A multi-value dashboard variable becomes <code>("a" OR "b")</code>, so <code>host=$host</code> matches any
            of its values.
          </p>
        </details>
      )}
      <Field
        label="Max events"
        description={`The most events the query brings back, 1 to ${MAX_EVENTS_LIMIT}; empty means ${MAX_EVENTS_LIMIT}`}
        invalid={maxEvents.error !== undefined}
        error={maxEvents.error}
      >
        <Input
          id="quarlo-max-events"
          width={20}
          inputMode="numeric"
          value={maxEvents.text}
          placeholder={String(MAX_EVENTS_LIMIT)}
          onChange={(e: ChangeEvent<HTMLInputElement>) => maxEvents.setText(e.currentTarget.value)}
          onBlur={maxEvents.done}
        />
      </Field>
      {type === 'saved' && (
        <Field label="Saved search ID">
          <Select<string>
            inputId="quarlo-saved-search"
            width={60}
            isLoading={saved.loading}
            options={savedOptions}
            value={query.savedSearchId || null}
            placeholder={saved.loading ? 'Loading saved searches…' : 'Choose a saved search'}
            allowCustomValue
            onChange={(option) => {
              onChange({ ...query, savedSearchId: option?.value ?? '' });
              onRunQuery();
            }}
          />
        </Field>
      )}
      {type === 'saved' && saved.error !== undefined && (
        <Alert severity="error" title="Could not load the saved searches">
          {saved.error}
        </Alert>
      )}
    </div>
  );
}

/**
 * The Max events box: kept as typed, stored in the query when it is left, and only
 * when it holds a valid limit (an emptied box removes the key, so the request is
 * the same as one that never had it). A wrong value stays on screen, marked, and
 * the query keeps its last valid limit.
 */
function useMaxEvents(query: QuarloQuery, onChange: Props['onChange'], onRunQuery: () => void) {
  const stored = query.maxEvents === undefined ? '' : String(query.maxEvents);
  const [text, setText] = React.useState(stored);
  React.useEffect(() => setText(stored), [stored]);
  const { value, error } = parseMaxEvents(text);
  const done = () => {
    if (error !== undefined || value === query.maxEvents) {
      return;
    }
    const { maxEvents: _old, ...rest } = query;
    onChange(value === undefined ? rest : { ...rest, maxEvents: value });
    onRunQuery();
  };
  return { text, setText, error, done };
}

function useSavedSearchIds(datasource: DataSource, enabled: boolean): SavedSearchState {
  const [state, setState] = React.useState<SavedSearchState>({ loading: false, ids: [] });

  React.useEffect(() => {
    if (!enabled) {
      return;
    }
    let current = true;
    setState((s) => ({ ...s, loading: true, error: undefined }));
    datasource.getSavedSearchIds().then(
      (ids) => current && setState({ loading: false, ids }),
      (err: unknown) => current && setState({ loading: false, ids: [], error: errorText(err) })
    );
    // A late answer for a data source that is no longer shown must not land.
    return () => {
      current = false;
    };
  }, [datasource, enabled]);

  return state;
}
