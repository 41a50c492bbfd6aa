// The operation pill: the most recent page-side operation with its progress.
import { useTranslation } from 'react-i18next';
import { useOperations, visibleProgress } from '../data/operations';

export function OpPill() {
  const { t } = useTranslation();
  const op = useOperations((s) => s.stack[s.stack.length - 1]);
  if (!op) return null;
  const progress = visibleProgress(op);
  return (
    <div className="op-pill" role="status" aria-live="polite">
      <span className="spinner" aria-hidden="true" />
      <span>{progress ? t(op.labelKey + 'Progress', progress) : t(op.labelKey)}</span>
      {progress && (
        <span className="op-bar">
          <span style={{ transform: `scaleX(${progress.fraction})` }} />
        </span>
      )}
    </div>
  );
}
