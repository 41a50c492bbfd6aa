// The home screen: the dashboard with its blocks and the onboarding over an empty home.
import { Dashboard } from './Dashboard';

export function HomeDashboard() {
  return <Dashboard slots={{}} />;
}
