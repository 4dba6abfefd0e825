import * as React from 'react';
import { render } from '@testing-library/react';

/**
 * Renders an editor inside a host that keeps what the editor hands back, as
 * Grafana's pages do, so that typing accumulates. `seen.current` is the latest
 * value, `seen.changes` every value handed back, in order.
 */
export function renderStateful<T>(initial: T, view: (value: T, onChange: (next: T) => void) => React.ReactElement) {
  const seen = { current: initial, changes: [] as T[] };
  function Host() {
    const [value, setValue] = React.useState(initial);
    return view(value, (next) => {
      seen.current = next;
      seen.changes.push(next);
      setValue(next);
    });
  }
  render(<Host />);
  return seen;
}
