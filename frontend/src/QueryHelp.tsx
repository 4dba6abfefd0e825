import * as React from 'react';
import type { QueryEditorHelpProps } from '@grafana/data';

import { EXAMPLE_SEARCHES } from './examples';
import type { QuarloQuery } from './types';

/**
 * The query help Grafana shows beside the query editor: the form of a search and
 * examples that fill the query when clicked.
 */
export function QueryHelp({ query, onClickExample }: QueryEditorHelpProps<QuarloQuery>) {
  return (
    <div>
      <h3>Quarlo Search examples</h3>
      <p>
        A search is a list of terms such as <code>field=value</code> or <code>&quot;quoted text&quot;</code>, combined
        with <code>OR</code>, <code>NOT</code> and parentheses, and may end in <code>|</code> commands. A click on an
        example puts it in the query.
      </p>
      <ul aria-label="Query help examples">
        {EXAMPLE_SEARCHES.map(({ search, meaning, format }) => (
          <li key={search}>
            <button
              type="button"
              aria-label={`Use the example ${search}`}
              onClick={() =>
                onClickExample({ ...query, type: 'adhoc', query: search, ...(format ? { format } : {}) })
              }
            >
              <code>{search}</code>
            </button>{' '}
            {meaning}
          </li>
        ))}
      </ul>
      <p>
        <code>$__interval</code> and <code>$__interval_ms</code> are replaced with the panel’s interval (for example{' '}
        <code>1m</code> and <code>60000</code>), so that a time series has about one bucket per point. A multi-value
        variable becomes <code>(&quot;a&quot; OR &quot;b&quot;)</code>, so <code>host=$host</code> matches any of its
        values.
      </p>
    </div>
  );
}
