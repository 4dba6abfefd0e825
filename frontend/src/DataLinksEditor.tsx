import * as React from 'react';
import type { ChangeEvent } from 'react';
import type { DataSourceInstanceSettings, SelectableValue } from '@grafana/data';
import { DataSourcePicker } from '@grafana/runtime';
import { Button, Field, FieldSet, Input, RadioButtonGroup } from '@grafana/ui';

import { DEFAULT_LINK_QUERY, type DataLinkSetting } from './types';

/*
 * The settings' list of data links. Each link names an event member (its column
 * gets the link), a title, and a target: a URL, or another data source opened with
 * a query. `${__value.raw}` in the URL or the query stands for the clicked value.
 */

type Target = 'url' | 'datasource';

const TARGET_OPTIONS: Array<SelectableValue<Target>> = [
  { label: 'URL', value: 'url', description: 'Open an address' },
  { label: 'Data source', value: 'datasource', description: 'Open another data source, e.g. a trace view' },
];

const TEXT_FIELDS: ReadonlyArray<{ key: 'field' | 'title'; label: string; placeholder: string }> = [
  { key: 'field', label: 'Field', placeholder: 'trace_id' },
  { key: 'title', label: 'Title', placeholder: 'Open trace' },
];

// Each text box gets a fixed column; the input fills it.
const TEXT_BOX = { width: 200, flexShrink: 0 };

const targetOf = (link: DataLinkSetting): Target => (link.datasourceUid !== undefined ? 'datasource' : 'url');

/** The link with another target; the members of the old target go, so the backend never sees both. */
export function withTarget(link: DataLinkSetting, target: Target): DataLinkSetting {
  const { url: _url, datasourceUid: _uid, datasourceName: _name, query: _query, ...common } = link;
  return target === 'url' ? { ...common, url: link.url ?? '' } : { ...common, datasourceUid: link.datasourceUid ?? '', datasourceName: link.datasourceName ?? '' };
}

interface Props {
  links: DataLinkSetting[];
  onChange: (links: DataLinkSetting[]) => void;
}

export function DataLinksEditor({ links, onChange }: Props) {
  const change = (index: number, next: DataLinkSetting) => onChange(links.map((l, i) => (i === index ? next : l)));
  const text = (index: number, key: 'field' | 'title' | 'url' | 'query') => (e: ChangeEvent<HTMLInputElement>) => {
    const value = e.currentTarget.value;
    const next = { ...links[index], [key]: value };
    // An emptied query falls back to the clicked value, so the key is dropped.
    if (key === 'query' && value === '') {
      delete next.query;
    }
    change(index, next);
  };

  return (
    <FieldSet label="Data links">
      <p>
        Links on the values of an event member: a URL, or another data source opened with a query.{' '}
        <code>{'${__value.raw}'}</code> stands for the clicked value.
      </p>
      {links.map((link, i) => {
        const n = i + 1;
        const target = targetOf(link);
        return (
          <div key={i} role="group" aria-label={`Data link ${n}`} style={{ marginBottom: 16 }}>
            <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', alignItems: 'flex-start' }}>
              {TEXT_FIELDS.map(({ key, label, placeholder }) => (
                <div key={key} style={TEXT_BOX}>
                  <Field
                    label={label}
                    invalid={key === 'field' && link.field === ''}
                    error="The event member whose values get the link"
                  >
                    <Input
                      aria-label={`Data link ${n} ${key}`}
                      value={link[key]}
                      placeholder={placeholder}
                      onChange={text(i, key)}
                    />
                  </Field>
                </div>
              ))}
              <Field label="Opens">
                <RadioButtonGroup<Target>
                  options={TARGET_OPTIONS}
                  value={target}
                  onChange={(value) => change(i, withTarget(link, value))}
                />
              </Field>
            </div>
            <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', alignItems: 'flex-end' }}>
              {target === 'url' ? (
                <Field label="URL" description="May hold ${__value.raw}">
                  <Input
                    aria-label={`Data link ${n} URL`}
                    width={60}
                    value={link.url ?? ''}
                    placeholder="https://example.com/trace/${__value.raw}"
                    onChange={text(i, 'url')}
                  />
                </Field>
              ) : (
                <>
                  <Field label="Data source">
                    <DataSourcePicker
                      inputId={`quarlo-link-${n}-datasource`}
                      width={30}
                      noDefault
                      current={link.datasourceUid || null}
                      onChange={(ds: DataSourceInstanceSettings) =>
                        change(i, { ...link, datasourceUid: ds.uid, datasourceName: ds.name })
                      }
                    />
                  </Field>
                  <Field label="Query" description="Empty means the clicked value itself">
                    <Input
                      aria-label={`Data link ${n} query`}
                      width={40}
                      value={link.query ?? ''}
                      placeholder={DEFAULT_LINK_QUERY}
                      onChange={text(i, 'query')}
                    />
                  </Field>
                </>
              )}
              <Field label="">
                <Button
                  variant="secondary"
                  icon="trash-alt"
                  aria-label={`Remove data link ${n}`}
                  onClick={() => onChange(links.filter((_, j) => j !== i))}
                >
                  Remove
                </Button>
              </Field>
            </div>
          </div>
        );
      })}
      <Button variant="secondary" icon="plus" onClick={() => onChange([...links, { field: '', title: '', url: '' }])}>
        Add data link
      </Button>
    </FieldSet>
  );
}
