// The one flag that opens and closes the thesaurus manager.
import { create } from 'zustand';

export const useThesaurusOpen = create<{ open: boolean }>(() => ({ open: false }));
export const openThesaurusManager = () => useThesaurusOpen.setState({ open: true });
export const closeThesaurusManager = () => useThesaurusOpen.setState({ open: false });
