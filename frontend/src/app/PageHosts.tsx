// Dialogs any screen can raise, drawn once by the app shell.
import { PreviewWarningHost } from '../batch/PreviewWarningHost';
import { CollectionBrowserHost } from '../collection/BrowserHost';
import { LrToastHost } from '../lr/LrToastHost';
import { ScopeHost } from '../scope/ScopeChooser';
import { ReportHost } from '../report/ReportDialog';
import { RelinkHost } from '../sources/RelinkDialog';
import { RemovalOverlay } from '../sources/RemovalOverlay';
import { PanelToast } from '../sources/toast';
import { StudioHost } from '../share/StudioHost';

export function PageHosts() {
  return (
    <>
      <RemovalOverlay />
      <RelinkHost />
      <ScopeHost />
      <ReportHost />
      <PreviewWarningHost />
      <PanelToast />
      <LrToastHost />
      <CollectionBrowserHost />
      <StudioHost />
    </>
  );
}
