// The Lightroom toast, and the plug-in's report of photos it could not find.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { subscribe } from '../shell/commands';
import '../sources/sources.css';
import { hideLrToast, LR_TOAST_MS, showLrToast, useLrToast } from './toastStore';

export function LrToastHost() {
  const { t } = useTranslation();
  const toast = useLrToast((s) => s.toast);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => hideLrToast(toast.id), LR_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  useEffect(
    () =>
      subscribe('wrenlo://lr-open-result', (p) => {
        const missing = (p as { missing?: unknown[] } | null)?.missing;
        if (Array.isArray(missing) && missing.length > 0) showLrToast(t('lr.failed.photoMissing'));
      }),
    [t],
  );
  if (!toast) return null;
  return (
    <div className="lr-toast" role="status">
      {toast.text}
    </div>
  );
}
