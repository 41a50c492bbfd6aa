// The home screen: the dashboard with its blocks and the onboarding over an empty home.
import { OnboardingSheet } from '../onboarding/OnboardingSheet';
import { Dashboard } from './Dashboard';

export function HomeDashboard() {
  return <Dashboard slots={{ onboarding: <OnboardingSheet /> }} />;
}
