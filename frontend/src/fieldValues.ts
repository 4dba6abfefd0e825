import { FieldType, type DataFrame, type MetricFindValue } from '@grafana/data';

/*
 * What a sample of events offers for pickers: the names of their members and the
 * distinct values of one member. Used by the field-values variable and by the
 * ad-hoc filter's keys and values.
 */

/** Distinct values of the column `field` over all frames, in order of first appearance. */
export function distinctFieldValues(frames: DataFrame[], field: string): MetricFindValue[] {
  const seen = new Set<string>();
  for (const frame of frames) {
    const column = frame.fields.find((f) => f.name === field);
    if (!column) {
      continue;
    }
    for (let i = 0; i < column.values.length; i++) {
      const value: unknown = column.values[i];
      if (value === null || value === undefined || value === '') {
        continue;
      }
      seen.add(typeof value === 'string' ? value : JSON.stringify(value));
    }
  }
  return [...seen].map((text) => ({ text, value: text }));
}

/**
 * Names of the columns that hold event members, sorted. Time columns are left
 * out: they are made by the plugin from the event time, and a filter on their
 * text would match nothing.
 */
export function eventFieldNames(frames: DataFrame[]): MetricFindValue[] {
  const names = new Set<string>();
  for (const frame of frames) {
    for (const field of frame.fields) {
      if (field.type !== FieldType.time) {
        names.add(field.name);
      }
    }
  }
  return [...names].sort((a, b) => a.localeCompare(b)).map((text) => ({ text, value: text }));
}
