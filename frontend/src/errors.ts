/**
 * Text to show for a failed resource call. Grafana's fetch layer rejects with an
 * object carrying the decoded body in `data`; the plugin's failure body is
 * {"message": text}. Anything else falls back to the error's own text.
 */
export function errorText(err: unknown): string {
  if (typeof err === 'string') {
    return err;
  }
  if (err && typeof err === 'object') {
    const e = err as { data?: unknown; message?: unknown; statusText?: unknown; status?: unknown };
    const data = e.data as { message?: unknown } | undefined;
    if (data && typeof data === 'object' && typeof data.message === 'string' && data.message !== '') {
      return data.message;
    }
    if (typeof e.message === 'string' && e.message !== '') {
      return e.message;
    }
    if (typeof e.statusText === 'string' && e.statusText !== '') {
      return typeof e.status === 'number' ? `${e.status} ${e.statusText}` : e.statusText;
    }
  }
  return 'Unknown error';
}
