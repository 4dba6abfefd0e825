import { describe, expect, it } from 'vitest';

import { adviseOnUrl, isLocalDevelopmentUrl, isValidUrl, signInFor } from './signIn';

// The backend's own cases for the same rules, so that the two stay in step.
describe('the backend URL rules', () => {
  it.each([
    ['http://localhost:3000', true],
    ['https://localhost/api/v1?x=1#f', true],
    ['http://localhost:', true],
    ['http://user:pw@localhost:8080', true],
    ['https://host.docker.internal:8443/path', true],
    ['http://[localhost]:3000', true],
    ['foo://localhost', true],
    ['http://LOCALHOST:3000', false],
    ['http://Host.Docker.Internal', false],
    ['http://127.0.0.1:3000', false],
    ['http://[::1]:3000', false],
    ['http://localhost.example.com', false],
    ['http://localhost:abc', false],
    ['localhost:3000', false],
    ['//localhost:3000', false],
    ['http:/localhost', false],
    ['http:///localhost', false],
    [' http://localhost', false],
    ['http://local host', false],
    ['', false],
  ])('local development %j: %s', (url, local) => {
    expect(isLocalDevelopmentUrl(url)).toBe(local);
  });

  it.each([
    ['https://myorg.quarlo.example', true],
    ['HTTPS://MYORG.QUARLO.EXAMPLE', true],
    ['HtTp://host', true],
    ['https://host:8443', true],
    ['https://host/some/path?q=1', true],
    ['https://[::1]:8089', true],
    ['https://user@host', true],
    ['', false],
    ['ftp://host', false],
    ['file:///etc/passwd', false],
    ['httpss://host', false],
    ['host.example.com', false],
    ['localhost:3000', false],
    ['https:', false],
    ['https://', false],
    ['https:/host', false],
    ['https:///path', false],
    ['https://user@', false],
    [' https://host', false],
    ['\thttps://host', false],
    ['https://host ', false],
    ['https://ho st', false],
    ['https://host:99999', false],
    ['//host', false],
  ])('valid %j: %s', (url, valid) => {
    expect(isValidUrl(url)).toBe(valid);
  });

  it.each([
    ['https://acme.stg.quarlo.cloud', 'staging'],
    ['https://acme.gov-stg.quarlo.cloud', 'government staging'],
    ['https://agency.gov.quarlo.cloud', 'government'],
    ['https://acme.prod.quarlo.cloud', 'production'],
    ['https://acme.other.quarlo.cloud', 'production'],
    ['https://acme.stg.quarlo.cloud/', undefined],
    ['https://acme.STG.QUARLO.CLOUD', undefined],
    ['https://search.example.com', undefined],
  ])('hosted environment of %j: %s', (url, environment) => {
    const signIn = signInFor(url);
    if (environment === undefined) {
      expect(signIn).toEqual({ kind: 'login', loginUrl: `${url}/api/v1/auth/login`, localDevelopment: false });
    } else {
      expect(signIn).toEqual({ kind: 'clientCredentials', environment });
    }
  });
});

describe('adviseOnUrl', () => {
  it.each([
    ['https://acme.prod.quarlo.cloud', 'clientCredentials', []],
    ['https://search.example.com:8089', 'login', []],
    ['https://acme.prod.quarlo.cloud/', 'login', [/trailing slash: with it the URL no longer counts as a hosted/]],
    ['https://search.example.com/', 'login', [/^Remove the trailing slash: every request path/]],
    ['https://acme.prod.quarlo.cloud:443', 'login', [/looks like a hosted organisation/]],
    ['https://acme.prod.quarlo.cloud/base', 'login', [/looks like a hosted organisation/]],
    ['https://ACME.PROD.QUARLO.CLOUD', 'login', [/looks like a hosted organisation/]],
    ['http://LocalHost:8080', 'login', [/Write the host as "localhost"/]],
  ])('%j signs in by %s with warnings %j', (url, kind, warnings) => {
    const advice = adviseOnUrl(url);
    expect(advice.error).toBeUndefined();
    expect(advice.signIn?.kind).toBe(kind);
    expect(advice.warnings).toHaveLength(warnings.length);
    warnings.forEach((w, i) => expect(advice.warnings[i]).toMatch(w));
  });

  it.each([
    ['search.example.com', /Must start with http/],
    ['https://search.example.com?org=1', /query/],
    ['https://search.example.com/#top', /fragment/],
  ])('refuses %j as the health check would', (url, error) => {
    const advice = adviseOnUrl(url);
    expect(advice.error).toMatch(error);
    expect(advice.signIn).toBeUndefined();
  });

  it('marks a local development host', () => {
    expect(signInFor('http://localhost:8080')).toEqual({
      kind: 'login',
      loginUrl: 'http://localhost:8080/api/v1/auth/login',
      localDevelopment: true,
    });
  });
});
