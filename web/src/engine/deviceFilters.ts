// The page's four ways of picking out virtual devices. They differ on purpose in their words and
// exceptions; each serves one place only. Names are compared lower-cased, ids never.

import type { AudioDevice } from './types';

type Named = Pick<AudioDevice, 'name' | 'device_type'>;

function nameTest(words: readonly string[], exceptions: readonly string[]) {
  return (device: Named): boolean => {
    const name = device.name.toLowerCase();
    if (exceptions.some((word) => name.includes(word))) return false;
    return device.device_type === 'virtual' || words.some((word) => name.includes(word));
  };
}

const MULTICHANNEL_CABLES = ['16ch', '16 ch'];

/** Picks the device whose default state decides the launch's routing call. */
export const passesLaunchTest = nameTest(['virtual', 'sonaquill', 'cable'], MULTICHANNEL_CABLES);

/** Picks the hook's `virtualDevice`. */
export const passesVirtualDeviceTest = nameTest(['virtual', 'audiorelay', 'sonaquill', 'cable'], MULTICHANNEL_CABLES);

/** Tells the install poll that the speaker has arrived. */
export const passesPostInstallTest = nameTest(['virtual', 'sonaquill'], []);

/** Devices the grid and its counters leave out. */
export const isHiddenFromGrid = nameTest(['virtual', 'cable', 'audiorelay', 'sonaquill'], []);
