import { describe, expect, it } from 'vitest';
import {
  isHiddenFromGrid,
  passesLaunchTest,
  passesPostInstallTest,
  passesVirtualDeviceTest,
} from '../src/engine/deviceFilters';
import type { DeviceType } from '../src/engine/types';

// Each row: name, type, then the four tests in the order launch, virtual-device, post-install, grid filter.
const CASES: [string, DeviceType, boolean, boolean, boolean, boolean][] = [
  ['Sonaquill Virtual Speaker', 'virtual', true, true, true, true],
  ['Speakers', 'virtual', true, true, true, true],
  ['SONAQUILL Output', 'unknown', true, true, true, true],
  ['CABLE Input (VB-Audio Virtual Cable)', 'unknown', true, true, true, true],
  ['Cable Output', 'usb', true, true, false, true],
  ['AudioRelay Speaker', 'unknown', false, true, false, true],
  ['Virtual Cable 16ch', 'virtual', false, false, true, true],
  ['Sonaquill 16 CH', 'unknown', false, false, true, true],
  ['USB DAC', 'usb', false, false, false, false],
  ['Speakers (Realtek High Definition Audio)', 'auxline', false, false, false, false],
];

describe('the four virtual-device tests', () => {
  it.each(CASES)('%s (%s)', (name, device_type, launch, virtualDevice, postInstall, hidden) => {
    const d = { name, device_type };
    expect([passesLaunchTest(d), passesVirtualDeviceTest(d), passesPostInstallTest(d), isHiddenFromGrid(d)]).toEqual([
      launch,
      virtualDevice,
      postInstall,
      hidden,
    ]);
  });
});
