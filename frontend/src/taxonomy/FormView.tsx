// A regional form: its names, the species it belongs to, its links, where it lives and its map.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { TaxonomyBlock } from '../identify/candidates/TaxonomyBlock';
import { wikipediaAddress } from '../identify/candidates/forms';
import { useCommonNames } from '../names/nameLanguages';
import { RangeMap } from '../range/RangeMap';
import { formQuery, profileQuery } from './api';
import { toSpecies } from './explorer';
import { LinkButtons, MapFold, NamesBlock } from './TaxonView';

export interface FormViewProps {
  trinomial: string;
  foldMap?: boolean;
  /** What the species button does; the explorer goes to the species. */
  onSpecies?: (speciesId: number) => void;
}

export function FormView({ trinomial, foldMap = false, onSpecies }: FormViewProps) {
  const { t, i18n } = useTranslation();
  const answer = useQuery(formQuery(trinomial, i18n.language));
  const speciesId = answer.data?.speciesId;
  const profile = useQuery({ ...profileQuery(speciesId ?? 0), enabled: !!speciesId });
  const names = useCommonNames(answer.data?.species ? [answer.data.species] : []);
  if (answer.isPending) return <p>{t('taxExplorer.loading')}</p>;
  const a = answer.data;
  if (answer.isError || !a?.form) return <p role="alert">{t('taxExplorer.readFailed')}</p>;
  const f = a.form;
  const speciesName = (a.species && names.get(a.species)?.common) || a.speciesCommon || a.species || '';
  const tax = profile.data?.taxonomy ?? null;
  return (
    <div className="tax-form" data-form={f.trinomial}>
      <div className="tax-identity">
        <h3>{f.name || <i>{f.trinomial}</i>}</h3>
        <i className="tax-sci">{f.trinomial}</i>
        <p>
          {t('taxExplorer.subspeciesOf')}{' '}
          <button type="button" className="link" onClick={() => (onSpecies && speciesId ? onSpecies(speciesId) : toSpecies())}>
            {speciesName}
          </button>
        </p>
        <div className="tax-badges">
          <LinkButtons
            links={[
              ['iNaturalist', f.links?.inat],
              ['GBIF', f.links?.gbif],
              ['Wikipedia', f.links?.wikidata ? wikipediaAddress(f.links.wikidata, i18n.language) : null],
            ]}
          />
        </div>
      </div>
      {(f.links?.observations ?? 0) > 0 && (
        <section className="tax-section">
          <h4>{t('taxExplorer.distribution')}</h4>
          <MapFold fold={foldMap}>
            <RangeMap nodeId={null} name={f.trinomial} form={f.trinomial} wheelZoom={false} />
          </MapFold>
        </section>
      )}
      {tax && (
        <TaxonomyBlock taxonomy={tax} open>
          <div className="tax-row" data-rank="subspecies">
            <dt>{t('taxExplorer.subspeciesRank').toUpperCase()}</dt>
            <dd>
              {f.name && <span>{f.name} </span>}
              <i>{f.epithet ?? f.trinomial.split(' ').pop()}</i>
            </dd>
          </div>
        </TaxonomyBlock>
      )}
      <NamesBlock name={f.trinomial} />
    </div>
  );
}
