// A thumbnail of something under review, with how many notes it has and
// whether they are all resolved.
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export function ReviewThumb({ src, label, notes = 0, resolved = false, onPress }: {
  src?: string;
  label: string;
  notes?: number;
  resolved?: boolean;
  onPress?: () => void;
}) {
  const state = notes === 0 ? 'No notes' : resolved ? `${notes} notes, all resolved` : `${notes} open notes`;
  const body = (
    <>
      <span className="kit-thumb-image">{src ? <img src={src} alt="" draggable={false} /> : <Icon name="image" />}</span>
      <span className="kit-thumb-label">{label}</span>
      {notes > 0 && (
        <span className={resolved ? 'kit-badge kit-badge--done' : 'kit-badge'} aria-hidden="true">
          {resolved ? <Icon name="check" /> : notes}
        </span>
      )}
    </>
  );
  if (!onPress) return <div className="kit-review-thumb" role="img" aria-label={`${label}: ${state}`}>{body}</div>;
  return <Aria.Button className="kit-review-thumb" aria-label={`${label}: ${state}`} onPress={onPress}>{body}</Aria.Button>;
}
