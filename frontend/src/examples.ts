import type { QueryFormat } from './types';

/**
 * Searches to start from, shown under the search text and in the query help.
 * `format` is the form the example is meant for; absent means any.
 */
export interface ExampleSearch {
  search: string;
  meaning: string;
  format?: QueryFormat;
}

export const EXAMPLE_SEARCHES: readonly ExampleSearch[] = [
  { search: 'level=error', meaning: 'events whose level is error' },
  { search: 'level=error host=web-1', meaning: 'errors of one host' },
  { search: 'level=error | count by host', meaning: 'the number of errors per host' },
  {
    search: 'level=error | stats count() by bin(_time, $__interval), host',
    meaning: 'errors per host in buckets of the panel’s interval, drawn as one line per host',
    format: 'time_series',
  },
];
