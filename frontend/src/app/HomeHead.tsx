// The head of the home screen: the sources panel with its status line.
import { useBatchControl } from '../batch/useBatchControl';
import { useActivity } from '../data/activity';
import { SourcesPanel } from '../sources/SourcesPanel';

export function HomeHead() {
  const bc = useBatchControl();
  // A newly connected catalog arms the home screen's automatic first analysis.
  return <SourcesPanel bc={bc} onNewCatalog={() => useActivity.setState({ autoAnalyzeArmedAt: Date.now() })} />;
}
