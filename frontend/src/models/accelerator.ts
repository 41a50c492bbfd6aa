// The accelerator a model runs on, as the models card shows it. The back-end records its own text
// for the logs; the page names it in the interface language, and where no accelerator exists on
// the platform a fallback to the processor is simply the processor.
import { isWindows } from '../app/TitleBar';

export function acceleratorText(raw: string, t: (key: string) => string, windows = isWindows()): string {
  const text = raw.trim();
  if (text === 'CPU') return t('settings.models.accelCpu');
  if (text.startsWith('CPU')) return t(windows ? 'settings.models.accelCpuFallback' : 'settings.models.accelCpu');
  return text;
}
