// The regional form (subspecies) of the chosen species: the row with its suggestion, and the
// chooser with each form's regions, records and links.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../../api/http';
import { RangeMap } from '../../range/RangeMap';
import { openReferenceAddress } from '../../shell/reference';
import { localisedCountryName } from '../../tables/countries';
import { isConfirmed, type DetectionRow } from '../queue';
import { chooserGroups, effectiveForm, filterForms, forgetFormPick, mostObservedLead, pickForm, pickedForm, useFormPick, useRegionalForms, wikipediaAddress, type RegionalForm } from './forms';

const FILTER_FROM = 6;

export interface FormsRowProps {
  species: string;
  det: DetectionRow;
  lrId: string;
  onNotice: (text: string) => void;
}

/** The form in effect for the detection and species, with its answer; null without forms. */
export function useChosenForm(species: string | null, det: DetectionRow, lrId: string, lang: string): RegionalForm | null {
  const forms = useRegionalForms(species, lrId, det.id, lang);
  const pick = useFormPick((s) => s.pick);
  const confirmedWith = isConfirmed(det.state) && det.validatedSpecies === species;
  const chosen = effectiveForm(pickedForm(det.id, species, pick), confirmedWith, forms.data?.confirmed);
  return (chosen && forms.data?.forms.find((f) => f.trinomial === chosen)) || null;
}

export function FormsRow({ species, det, lrId, onNotice }: FormsRowProps) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const forms = useRegionalForms(species, lrId, det.id, i18n.language);
  const pick = useFormPick((s) => s.pick);
  const [open, setOpen] = useState(false);
  const [others, setOthers] = useState(false);
  const [filter, setFilter] = useState('');
  const [map, setMap] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const a = forms.data;
  if (!a || !Array.isArray(a.forms) || a.forms.length === 0) return null;
  const confirmedWith = isConfirmed(det.state) && det.validatedSpecies === species;
  const picked = pickedForm(det.id, species, pick);
  const chosen = effectiveForm(picked, confirmedWith, a.confirmed);
  const chosenForm = chosen ? a.forms.find((f) => f.trinomial === chosen) : undefined;
  const lead = mostObservedLead(a);
  const leadForm = lead ? a.forms.find((f) => f.trinomial === lead.trinomial) : undefined;
  const groups = chooserGroups(a, picked ?? null);
  const precise = a.place?.precise === true;
  const showSave = confirmedWith && picked !== undefined && picked !== (a.confirmed ?? null);

  const save = async () => {
    setFailed(false);
    const r = await apiCommand('/detections/' + det.id + '/form', { form: picked ?? null });
    if (!r.ok) return setFailed(true);
    onNotice(picked ? t('forms.saved', { name: chosenForm?.name || picked }) : t('forms.cleared'));
    forgetFormPick();
    await Promise.all([
      client.invalidateQueries({ queryKey: ['regional-forms', species] }),
      client.invalidateQueries({ queryKey: ['image-dets'] }),
      client.invalidateQueries({ queryKey: ['detections-all'] }),
      client.invalidateQueries({ queryKey: ['file-sync'] }),
    ]);
  };

  const row = (f: RegionalForm) => {
    const holding = (f.regions ?? []).filter((r) => r.holdsPhoto).map((r) => r.name);
    const elsewhere = (f.regions ?? []).filter((r) => !r.holdsPhoto).map((r) => r.name);
    const countries = (f.countries ?? []).map((c) => localisedCountryName(c.cc, i18n.language));
    const links: [string, string][] = [];
    if (f.links?.inat) links.push(['iNaturalist', f.links.inat]);
    if (f.links?.gbif) links.push(['GBIF', f.links.gbif]);
    if (f.links?.wikidata) links.push(['Wikipedia', wikipediaAddress(f.links.wikidata, i18n.language.slice(0, 2))]);
    return (
      <li key={f.trinomial} className="form-row">
        <label>
          <input type="radio" name={'form-' + det.id} checked={chosen === f.trinomial} onChange={() => pickForm(det.id, species, f.trinomial)} />
          <span>
            {f.name || f.trinomial}
            {a.confirmed === f.trinomial ? ' ✓' : ''}
          </span>
        </label>
        {f.name && <i>{f.trinomial}</i>}
        {holding.length > 0 && <small>{t('forms.byRegion', { regions: holding.join(', ') })}</small>}
        {lead?.trinomial === f.trinomial && (
          <small>
            {t('forms.mostObserved')} · {t('forms.mostObservedShare', { share: lead.share, count: lead.total })}
          </small>
        )}
        <small>
          {[elsewhere.join(', '), countries.slice(0, 4).join(', ') + (countries.length > 4 ? '…' : ''), t('forms.records', { count: f.observations ?? 0 })].filter(Boolean).join(' · ')}
          {precise && ' · ' + t('forms.nearby', { count: f.nearby ?? 0 })}
        </small>
        <span className="form-links">
          {links.map(([service, url]) => (
            <button key={service} type="button" className="link" onClick={() => openReferenceAddress(url, f.trinomial + ' — ' + service)}>
              {service}
            </button>
          ))}
          {(f.observations ?? 0) > 0 && (
            <button type="button" className="link" onClick={() => setMap(map === f.trinomial ? null : f.trinomial)}>
              {map === f.trinomial ? t('forms.hideMap') : t('forms.map')}
            </button>
          )}
        </span>
        {map === f.trinomial && <RangeMap nodeId={null} name={f.name || f.trinomial} form={f.trinomial} />}
      </li>
    );
  };

  const rest = filterForms(groups.others, filter);
  return (
    <div className="tax-row forms-row">
      <span className="tax-rank">{t('forms.label')}</span>
      {chosenForm ? (
        <span className="tax-name">
          {chosenForm.name || chosenForm.trinomial} {chosenForm.name && <i>{chosenForm.trinomial}</i>}
        </span>
      ) : leadForm ? (
        <button type="button" className="chip" title={t('forms.suggestTitle')} onClick={() => pickForm(det.id, species, leadForm.trinomial)}>
          {t('forms.suggest', { name: leadForm.name || leadForm.trinomial })}
        </button>
      ) : (
        <span className="tax-name">—</span>
      )}
      <button type="button" className="chip" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? t('forms.hide') : t('forms.show', { count: a.forms.length })}
      </button>
      {!confirmedWith && picked && <p className="note">{t('forms.pendingConfirm')}</p>}
      {showSave && (
        <button type="button" className="primary" onClick={() => void save()}>
          {picked ? t('forms.confirm') : t('forms.backToSpecies')}
        </button>
      )}
      {failed && <p role="alert">{t('forms.failed')}</p>}
      {open && (
        <div className="forms-chooser">
          {!a.place && (a.decision?.kind ?? 'none') === 'none' && <p className="note">{t('forms.noPlace')}</p>}
          <ul>
            <li className="form-row">
              <label>
                <input type="radio" name={'form-' + det.id} checked={!chosen} onChange={() => pickForm(det.id, species, null)} />
                <span>{t('forms.speciesOnly')}</span>
              </label>
            </li>
            {groups.first.map(row)}
          </ul>
          {groups.others.length > 0 &&
            (others ? (
              <>
                {groups.others.length > FILTER_FROM && <input type="search" value={filter} placeholder={t('forms.search')} aria-label={t('forms.search')} onChange={(e) => setFilter(e.target.value)} />}
                <ul>{rest.map(row)}</ul>
              </>
            ) : (
              <button type="button" className="link" onClick={() => setOthers(true)}>
                {t('forms.other', { count: groups.others.length })}
              </button>
            ))}
        </div>
      )}
    </div>
  );
}
