// Connected phones in the title bar, from "/mobile/presence" and its pushed updates.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { subscribe } from '../shell/commands';
import { Icon } from '../lib/Icon';

interface Phone {
  name?: string;
  syncing?: boolean;
  done?: number;
  total?: number;
}

const devicesOf = (v: unknown): Phone[] =>
  v && typeof v === 'object' && Array.isArray((v as { devices?: unknown }).devices) ? (v as { devices: Phone[] }).devices : [];

export function PhoneChip() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const presence = useQuery({
    queryKey: ['mobile-presence'],
    queryFn: () => apiQuery<{ devices?: Phone[] }>('presence', '/mobile/presence'),
    refetchInterval: 30_000,
  });
  useEffect(() => subscribe('wrenlo://mobile-presence', (p) => client.setQueryData(['mobile-presence'], { devices: devicesOf(p) })), [client]);
  const phones = devicesOf(presence.data);
  if (phones.length === 0) return null;
  const syncing = phones.find((p) => p.syncing);
  const fmt = new Intl.NumberFormat(i18n.language);
  const title = syncing
    ? (syncing.name ?? '') + ' · ' + (syncing.total ? fmt.format(syncing.done ?? 0) + ' / ' + fmt.format(syncing.total) : t('app.phoneSyncing'))
    : phones.map((p) => p.name ?? '').join(', ');
  const pct = syncing && syncing.total ? Math.min(100, ((syncing.done ?? 0) / syncing.total) * 100) : null;
  return (
    <span className="tb-phones" title={title}>
      <Icon name="phone" />
      {phones.length > 1 ? t('app.phonesConnected', { count: phones.length }) : t('app.phoneConnected')}
      {syncing && (
        <span className={'tb-bar small' + (pct === null ? ' is-indeterminate' : '')}>
          <span style={{ width: pct === null ? undefined : pct + '%' }} />
        </span>
      )}
    </span>
  );
}
