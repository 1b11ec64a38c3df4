// A link shown as a card: its title, address and description, opened in the
// person's browser.
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export function EmbedCard({ url, title, description, image }: {
  url: string;
  title?: string;
  description?: string;
  image?: string;
}) {
  let host = url;
  try {
    host = new URL(url).host;
  } catch {
    // shown as given
  }
  const safe = /^https?:\/\//i.test(url);
  return (
    <article className="kit-embed-card" aria-label={title ?? host}>
      {image && <img src={image} alt="" className="kit-embed-image" />}
      <div className="kit-embed-text">
        {safe
          ? <Aria.Link href={url} target="_blank" rel="noopener noreferrer" className="kit-embed-title">{title ?? host}</Aria.Link>
          : <span className="kit-embed-title">{title ?? url}</span>}
        <span className="kit-muted kit-embed-host"><Icon name="link" />{host}</span>
        {description && <p className="kit-embed-description">{description}</p>}
      </div>
    </article>
  );
}
