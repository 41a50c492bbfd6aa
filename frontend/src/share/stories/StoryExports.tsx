// A story's three exports, shared by the studio's story editor and the trip player: the slide on
// show as a PNG, every slide as PNGs into a folder, and the story as a video.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { saveFile, saveImages, type ExportFile, type SaveOutcome } from '../export/save';
import { slideDrawer, type Story, type StoryPictures } from './draw';
import { seriesFileName, slideFileName, videoFileName, type StoryFormat } from './formats';
import { StoryStatus } from './StoryStatus';
import { storyVideo } from './storyVideo';

/** A slide drawn whole (everything appeared) as a PNG file; null when the canvas cannot draw. */
async function slidePng(story: Story, pics: StoryPictures, index: number, filename: string): Promise<ExportFile | null> {
  const canvas = document.createElement('canvas');
  const draw = slideDrawer(canvas, story, pics);
  if (!draw) return null;
  draw(index, story.slides[index]!.duration);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  return blob ? { filename, data: new Uint8Array(await blob.arrayBuffer()) } : null;
}

export interface StoryExportInput {
  story: Story | null;
  pics: StoryPictures | null;
  /** The files' base name ("wrenlo-trip-camargue"). */
  base: string;
  /** The story's format, as the slides' file names give it. */
  format: StoryFormat;
  /** The slide on show. */
  index: number;
  /** What the video records (another timing of the same story), else `story`. */
  video?: { story: Story | null; format: StoryFormat; wide: boolean; recap: boolean };
}

/** The export jobs, one at a time, with what the last one says. */
export function useStoryExports(input: StoryExportInput) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [failed, setFailed] = useState<{ detail: string | null } | null>(null);
  const { story, pics, base, format, index } = input;

  const outcome = (o: SaveOutcome) => (o === 'nothing' ? setFailed({ detail: null }) : setStatus(o === 'saved' ? t('share.story.saved') : null));
  const run = async (what: string, job: () => Promise<void>) => {
    if (busy) return;
    setBusy(what);
    setStatus(null);
    setFailed(null);
    try {
      await job();
    } catch (err) {
      setStatus(null);
      setFailed({ detail: err instanceof Error ? err.message : String(err) });
    } finally {
      setBusy(null);
    }
  };

  const exportSlide = () =>
    run('slide', async () => {
      if (!story || !pics) return;
      const i = Math.min(index, story.slides.length - 1);
      const file = await slidePng(story, pics, i, slideFileName(base, i + 1, format));
      outcome(file ? await saveFile(file) : 'nothing');
    });
  const exportAll = () =>
    run('all', async () => {
      if (!story || !pics) return;
      const makers = story.slides.map((_, i) => () => slidePng(story, pics, i, seriesFileName(base, i + 1)));
      outcome(await saveImages(makers, (done, total) => setStatus(t('share.story.writing', { done, total }))));
    });
  const exportVideo = () =>
    run('video', async () => {
      const v = input.video ?? { story, format, wide: false, recap: false };
      if (!v.story || !pics) return;
      const video = await storyVideo(v.story, pics, v.wide, (percent) => setStatus(t('share.story.recording', { percent })));
      if (!video) {
        setStatus(t('share.story.videoUnavailable'));
        return;
      }
      outcome(await saveFile({ filename: videoFileName(base, v.format, video.ext, v.recap), data: new Uint8Array(await video.blob.arrayBuffer()) }));
    });

  return { busy, status, failed, exportSlide, exportAll, exportVideo };
}

/** The three export buttons and the line that tells how the last one went. */
export function StoryExportButtons({ exports, ready, children }: { exports: ReturnType<typeof useStoryExports>; ready: boolean; children?: React.ReactNode }) {
  const { t } = useTranslation();
  const off = !ready || !!exports.busy;
  return (
    <>
      <div className="story-actions">
        {children}
        <button type="button" onClick={() => void exports.exportSlide()} disabled={off}>
          {t('share.story.exportSlide')}
        </button>
        <button type="button" onClick={() => void exports.exportAll()} disabled={off}>
          {t('share.story.exportAll')}
        </button>
        <button type="button" className="story-video" onClick={() => void exports.exportVideo()} disabled={off}>
          {t('share.story.exportVideo')}
        </button>
      </div>
      <StoryStatus status={exports.status} failed={exports.failed} />
    </>
  );
}
