// The pictures of a story, loaded again whenever the story changes; null while they load.
import { useEffect, useState } from 'react';
import { loadStoryPictures, type Story, type StoryPictures } from './draw';

export function useStoryPictures(story: Story | null, load: (story: Story) => Promise<StoryPictures> = loadStoryPictures): StoryPictures | null {
  const [pics, setPics] = useState<StoryPictures | null>(null);
  useEffect(() => {
    let live = true;
    setPics(null);
    if (story) void load(story).then((p) => live && setPics(p));
    return () => {
      live = false;
    };
  }, [story, load]);
  return pics;
}
