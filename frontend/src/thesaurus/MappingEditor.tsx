// The right column of the thesaurus manager: what the selected keyword is written as, its
// suggestions, the search for another taxon, and the inspector of the candidate.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCommonNames } from '../names/nameLanguages';
import { formQuery, profileQuery } from '../taxonomy/api';
import { FormView } from '../taxonomy/FormView';
import { SearchBox } from '../taxonomy/SearchBox';
import { TaxonView } from '../taxonomy/TaxonView';
import { associationOf, currentTarget, differsFrom, sameTarget, suggestionsOf, type Leaf, type Target } from './tree';

const ASSOCIATION_KEY = { automatic: 'thesaurus.assoc.automatic', manual: 'thesaurus.assoc.manual', never: 'thesaurus.assoc.never', not_species: 'thesaurus.assoc.notSpecies', none: 'thesaurus.assoc.none' };

export function TargetButton({ target, onClick, small }: { target: Target; onClick?: () => void; small?: boolean }) {
  const { i18n } = useTranslation();
  const profile = useQuery({ ...profileQuery(target.nodeId), enabled: !target.form });
  const form = useQuery({ ...formQuery(target.form ?? '', i18n.language), enabled: !!target.form });
  const sci = target.form ?? profile.data?.name ?? null;
  const names = useCommonNames(sci ? [sci] : []);
  const display = target.form ? form.data?.form?.name || form.data?.form?.trinomial : (sci && names.get(sci)?.common) || profile.data?.common || sci;
  return (
    <button type="button" className={'thes-target' + (small ? ' small' : '')} onClick={onClick} data-node={target.nodeId}>
      <span className="thes-mark" aria-hidden="true">
        W
      </span>
      <span>{display ?? '…'}</span> {sci && <i>{sci}</i>}
    </button>
  );
}

export interface MappingEditorProps {
  leaf: Leaf | null;
  original: Leaf | undefined;
  onChange: (leaf: Leaf) => void;
  onRestore: () => void;
}

export function MappingEditor({ leaf, original, onChange, onRestore }: MappingEditorProps) {
  const { t } = useTranslation();
  const [candidate, setCandidate] = useState<Target | null>(null);
  const [resetKey, setResetKey] = useState(0);
  const [inspect, setInspect] = useState(false);
  const [forLeaf, setForLeaf] = useState<string | null>(null);
  if ((leaf?.pathKey ?? null) !== forLeaf) {
    setForLeaf(leaf?.pathKey ?? null);
    setCandidate(null);
    setInspect(false);
  }
  const current = leaf ? currentTarget(leaf) : null;
  const assoc = leaf ? associationOf(leaf) : 'none';
  const suggestions = leaf && !current ? suggestionsOf(leaf) : [];
  const associate = (target: Target | null) => {
    if (!leaf) return;
    onChange({ ...leaf, status: 'manual', method: 'manual', nodeId: target?.nodeId ?? null, form: target?.form ?? null, scientific: null, warning: null });
    setCandidate(null);
    setResetKey((k) => k + 1);
  };
  const shown = candidate ?? (inspect || current ? current : null);

  return (
    <section className="thes-editor" aria-label={t('thesaurus.editor')}>
      <h3>{t('thesaurus.editor')}</h3>
      <div className="thes-link">
        {leaf ? (
          <span className="thes-leaf" title={leaf.segments.join(' › ')}>
            <span className={'thes-medal ' + leaf.status} aria-hidden="true" /> {leaf.segments[leaf.segments.length - 1]}
          </span>
        ) : (
          <span className="settings-note">{t('thesaurus.noSelection')}</span>
        )}
        <span aria-hidden="true">→</span>
        {current ? (
          <TargetButton target={current} onClick={() => (setCandidate(null), setInspect(true))} />
        ) : (
          <span className="settings-note">{t(assoc === 'never' ? 'thesaurus.assoc.never' : 'thesaurus.unspecified')}</span>
        )}
      </div>
      {leaf && (
        <div className="thes-status">
          <span>
            {t('thesaurus.association')} {t(ASSOCIATION_KEY[assoc])}
          </span>
          {leaf.status === 'resolved' && leaf.method && (
            <span className="tax-badge" title={t(`thesaurus.methodHint.${leaf.method}`)}>
              {t(`thesaurus.method.${leaf.method}`)}
            </span>
          )}
          {leaf.warning && <span className="thes-warning">⚠ {t(`thesaurus.warning.${leaf.warning}`)}</span>}
          {current && (
            <button type="button" title={t('thesaurus.dontMapTip')} onClick={() => associate(null)}>
              {t('thesaurus.dontMap')}
            </button>
          )}
          {differsFrom(leaf, original) && (
            <button type="button" onClick={onRestore}>
              {t('thesaurus.restore')}
            </button>
          )}
        </div>
      )}
      {suggestions.length > 0 && (
        <div className="thes-suggestions">
          <span>{t(suggestions.length === 1 ? 'thesaurus.suggested' : 'thesaurus.suggestions')}</span>
          {suggestions.map((s) => (
            <TargetButton key={s.nodeId + (s.form ?? '')} target={s} small onClick={() => setCandidate(s)} />
          ))}
          {suggestions.length === 1 && (
            <button type="button" className="primary" onClick={() => associate(suggestions[0])}>
              {t('thesaurus.associate')}
            </button>
          )}
        </div>
      )}
      <SearchBox disabled={!leaf} resetKey={resetKey} onPick={(nodeId, form) => setCandidate({ nodeId, form })} onClear={() => setCandidate(null)} />
      {leaf && candidate && !sameTarget(candidate, current) && (
        <div className="thes-candidate-bar">
          <button type="button" className="primary" onClick={() => associate(candidate)}>
            {t(candidate.form ? 'thesaurus.associateSubspecies' : 'thesaurus.associateSpecies')}
          </button>
          <button type="button" onClick={() => (setCandidate(null), setResetKey((k) => k + 1))}>
            {t('identify.cancel')}
          </button>
        </div>
      )}
      <div className="thes-inspector">
        {!shown ? (
          <div className="thes-empty">
            <span className="thes-picture" aria-hidden="true" />
            <p className="settings-note">
              {t(!leaf ? 'thesaurus.hintSelect' : leaf.status === 'not_species' ? 'thesaurus.notSpeciesTip' : assoc === 'never' ? 'thesaurus.hintNever' : 'thesaurus.hintSearch')}
            </p>
          </div>
        ) : shown.form ? (
          <FormView trinomial={shown.form} foldMap onSpecies={(id) => setCandidate({ nodeId: id, form: null })} />
        ) : (
          <TaxonView
            id={shown.nodeId}
            foldMap
            onForm={(tri) => setCandidate({ nodeId: shown.nodeId, form: tri })}
            formAction={(tri) =>
              sameTarget(current, { nodeId: shown.nodeId, form: tri }) ? (
                <span className="tax-badge">{t('thesaurus.associated')}</span>
              ) : (
                <button type="button" className="link" onClick={() => associate({ nodeId: shown.nodeId, form: tri })}>
                  {t('thesaurus.associate')}
                </button>
              )
            }
          />
        )}
      </div>
    </section>
  );
}
