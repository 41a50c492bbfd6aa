// Dialogs any screen can raise, drawn once by the app shell.
import { PreviewWarningHost } from '../batch/PreviewWarningHost';
import { LrToastHost } from '../lr/LrToastHost';
import { RelinkHost } from '../sources/RelinkDialog';
import { RemovalOverlay } from '../sources/RemovalOverlay';
import { PanelToast } from '../sources/toast';

export function PageHosts() {
  return (
    <>
      <RemovalOverlay />
      <RelinkHost />
      <PreviewWarningHost />
      <PanelToast />
      <LrToastHost />
    </>
  );
}
