// The halted-batch notice: a heartbeat whose batch names a halt reason other than the last one
// seen shows that reason's label, an empty line and its hint in the modal notice.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotice } from '../app/NoticeProvider';
import { useActivity } from '../data/activity';
import { haltOf } from './status';

export function HaltedNotice() {
  const { t } = useTranslation();
  const notice = useNotice();
  const halted = useActivity((a) => a.batch?.halted || null);
  const lastSeen = useRef<string | null>(null);
  useEffect(() => {
    if (!halted || halted === lastSeen.current) return;
    lastSeen.current = halted;
    const h = haltOf(halted);
    notice(t(h.label) + '\n\n' + t(h.hint));
  }, [halted, notice, t]);
  return null;
}
