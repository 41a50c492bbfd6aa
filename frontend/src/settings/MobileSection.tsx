// Settings ▸ Mobile app: the phone link switch, a one-time pairing code and the paired devices.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiFetch } from '../api/http';
import { Block, Row, Switch } from './controls';

export interface MobileDevice {
  id: string;
  name?: string;
  revokedAt?: number | null;
  lastSeenAt?: number | null;
}
export interface MobileStatus {
  available?: boolean;
  enabled?: boolean;
  running?: boolean;
  addresses?: string[];
  port?: number;
  error?: string;
  devices?: MobileDevice[];
}
export interface PairingOffer {
  qrSvg: string;
  code: string;
  expiresAt: number;
}

const STATUS_KEY = ['mobile-status'] as const;

/** A phone-link request: its JSON answer, or nothing when it failed in any way. */
export async function mobileRequest<T>(path: string, body?: unknown): Promise<T | null> {
  try {
    const res = await apiFetch(path, { method: path === '/mobile/status' ? 'GET' : 'POST', body });
    if (!res.ok) return null;
    return (await res.json()) as T;
  } catch {
    return null;
  }
}

export const svgDataUrl = (svg: string): string => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);

const nowSecs = () => Date.now() / 1000;

export function MobileSection() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [offer, setOffer] = useState<PairingOffer | null>(null);
  const [now, setNow] = useState(nowSecs);
  const status = useQuery({
    queryKey: STATUS_KEY,
    queryFn: async () => (await mobileRequest<MobileStatus>('/mobile/status')) ?? { available: false },
    retry: false,
    refetchInterval: offer ? 2000 : false,
  });
  useEffect(() => {
    if (!offer) return;
    const timer = setInterval(() => setNow(nowSecs()), 1000);
    return () => clearInterval(timer);
  }, [offer]);

  const s = status.data;
  if (!s?.available) return null;

  const toggle = async (enabled: boolean) => {
    setOffer(null);
    const next = await mobileRequest<MobileStatus>('/mobile/settings', { enabled });
    if (next) client.setQueryData(STATUS_KEY, next);
    else void status.refetch();
  };
  const pair = async () => {
    const next = await mobileRequest<PairingOffer>('/mobile/pairing');
    setNow(nowSecs());
    setOffer(next && typeof next.qrSvg === 'string' ? next : null);
  };
  const revoke = async (id: string) => {
    await mobileRequest('/mobile/devices/' + encodeURIComponent(id) + '/revoke');
    void status.refetch();
  };
  const when = (secs: number) => new Intl.DateTimeFormat(i18n.language, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(secs * 1000));
  const addresses = s.addresses ?? [];
  const devices = s.devices ?? [];
  const expired = offer !== null && now >= offer.expiresAt;

  return (
    <>
      <Row
        title={t('mobile.allow')}
        sub={
          <>
            {t('mobile.allowSub')}
            {s.running && addresses.length > 0 && <div>{t('mobile.reachable', { addr: addresses.join(', '), port: s.port })}</div>}
            {s.error && <div className="settings-error">{t('mobile.cannotListen', { error: s.error })}</div>}
          </>
        }
      >
        <Switch label={t('mobile.allow')} checked={s.enabled === true} onChange={(v) => void toggle(v)} />
      </Row>
      {s.running && (
        <Row title={t('mobile.pair')} sub={t('mobile.pairSub')}>
          {offer &&
            (expired ? (
              <span>{t('mobile.expired')}</span>
            ) : (
              <span className="mobile-offer">
                <img src={svgDataUrl(offer.qrSvg)} width={180} height={180} alt={t('mobile.pair')} className="mobile-qr" />
                <span className="mobile-code">{t('mobile.code', { code: offer.code })}</span>
              </span>
            ))}
          <button type="button" onClick={() => void pair()}>
            {t('mobile.pair')}
          </button>
        </Row>
      )}
      <Block title={t('mobile.devices')} id="devices">
        {devices.length === 0 ? (
          <p className="settings-note">{t('mobile.noDevices')}</p>
        ) : (
          <ul className="mobile-devices">
            {devices.map((d) => (
              <li key={d.id} data-device={d.id}>
                <span>{d.name || d.id}</span>{' '}
                <span className="settings-row-sub">{d.revokedAt ? t('mobile.revoked') : d.lastSeenAt ? t('mobile.lastSeen', { when: when(d.lastSeenAt) }) : t('mobile.notConnected')}</span>
                {!d.revokedAt && (
                  <button type="button" onClick={() => void revoke(d.id)}>
                    {t('mobile.revoke')}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </Block>
    </>
  );
}
