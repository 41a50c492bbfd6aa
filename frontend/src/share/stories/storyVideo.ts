// A story recorded as a video on a canvas of its format, at the durations its slides carry.
import { slideDrawer, type Story, type StoryPictures } from './draw';
import { canvasRecorder, recordFrames } from './video';

/** The video and its extension; null when the web view has no media recorder. */
export async function storyVideo(story: Story, pics: StoryPictures, wide: boolean, onProgress: (percent: number) => void): Promise<{ blob: Blob; ext: 'webm' | 'mp4' } | null> {
  const canvas = document.createElement('canvas');
  const draw = slideDrawer(canvas, story, pics, wide);
  if (!draw) throw new Error('canvas unavailable');
  let rec;
  try {
    rec = canvasRecorder(canvas);
  } catch {
    return null;
  }
  onProgress(0);
  const { blob } = await recordFrames({ durations: story.slides.map((s) => s.duration), draw, recorder: rec.recorder, mime: rec.mime, onProgress });
  return { blob, ext: rec.ext };
}
