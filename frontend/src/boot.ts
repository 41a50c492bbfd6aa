// Runs before anything reads the page address: the launch code leaves it here.
import { startSession } from './shell/session';

startSession();
