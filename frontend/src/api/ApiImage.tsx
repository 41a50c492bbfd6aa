// The page's one way to show a picture from the local API: the element holds the picture's
// object URL while it is shown and lets go of it when it goes or its address changes.
import { useEffect, useState, type ImgHTMLAttributes } from 'react';
import { holdApiImage } from './images';

/** The object URL of the API picture at `path` while the caller is mounted; null until it arrived or when it failed. */
export function useApiImage(path: string | null | undefined): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!path) return undefined;
    let live = true;
    let release: (() => void) | null = null;
    holdApiImage(path).then(
      (held) => {
        if (!live) {
          held.release();
          return;
        }
        release = held.release;
        setUrl(held.url);
      },
      () => undefined,
    );
    return () => {
      live = false;
      release?.();
    };
  }, [path]);
  return url;
}

export interface ApiImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> {
  /** The API path of the picture ("/thumbnail/ABC", "/subject-mask/ABC" ...). */
  path: string | null | undefined;
}

/** An `<img>` of an API picture; renders nothing until the picture arrived. */
export function ApiImage({ path, alt = '', ...rest }: ApiImageProps) {
  const url = useApiImage(path);
  if (!url) return null;
  return <img {...rest} alt={alt} src={url} />;
}
