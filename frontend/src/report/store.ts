// Which source's analysis report is open.
import { create } from 'zustand';

export const useReport = create<{ source: string | null }>(() => ({ source: null }));
export const openReport = (source: string) => useReport.setState({ source });
export const closeReport = () => useReport.setState({ source: null });
