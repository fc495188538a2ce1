#!/usr/bin/env python3
"""Do the tests bite? Changes the source in random places, one at a time, and counts what the tests notice.

usage: tests/mutation.py [--count 100] [--seed 1] [--minutes N] [--folder NAME ...] [--only N ...] [--list] [--report]
                         [--refresh] [--work FOLDER]

Each change is made in a copy of the checkout: a condition turned, a constant moved, or a call left out. What covers its
folder is built and run in stages, the quick programs first; the first test that fails twice ends it. A change that
doesn't compile is replaced by the next one of the list. Before a program judges its first change it runs unchanged:
what fails then is not asked. Every result is kept, so that a run of some minutes goes on where the last one ended.
Run it on an idle machine, and put the result (--report) into docs/testing.md.
"""
import argparse
import json
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent

# What covers a folder of src/, in stages: test programs, JavaScript test files (NAME.test.mjs) and, where only a kernel
# can tell, tests of the virtual machine (guest.NAME). A later stage is asked for what the earlier ones let pass.
X11 = ['integration_x11_windows', 'integration_x11_stacked', 'integration_x11_shm', 'integration_x11_discovery',
       'integration_x11_stacked_pictures', 'integration_x11_guest', 'integration_x11_lost_server',
       'integration_x11_composite_version', 'integration_x11_monitor', 'integration_x11_backend',
       'integration_x11_recordings', 'integration_x11_endurance', 'integration_x11_vanishing', 'integration_x11_gtk']
# The one of them that most likely notices, by the beginning of the changed file's name: asked first.
FIRST_OF_X11 = {
    'composite': 'windows', 'window_frame': 'windows', 'drawable': 'windows', 'frame_scaling': 'windows',
    'stacked': 'stacked', 'window_stack': 'stacked', 'visible': 'stacked_pictures', 'shm': 'shm', 'pixel_layout': 'shm',
    'image_conversion': 'shm', 'discovery': 'discovery', 'monitor': 'monitor', 'black': 'monitor', 'overlay': 'backend',
    'x11_backend': 'recordings', 'cursor': 'recordings', 'display': 'guest', 'requests': 'guest',
}
FAKE = ['functions.test.mjs', 'events.test.mjs', 'handlers.test.mjs', 'hold.test.mjs', 'options.test.mjs',
        'reselect.test.mjs', 'random_calls.test.mjs', 'errors.test.mjs']
COVERED_BY = {
    'addon': [FAKE, ['load.test.mjs', 'detection.test.mjs', 'recording_x11.test.mjs', 'lifetime_x11.test.mjs',
                     'promises_x11.test.mjs', 'wayland.test.mjs']],
    'audio': [['unit_audio'], ['integration_audio'], ['integration_recording_with_sound', 'unit_recording']],
    'base': [['unit_base'], ['unit_recording', 'unit_x11', 'unit_input_evdev', 'unit_detection'],
             ['integration_writer_client']],
    'camera': [['unit_camera'], ['guest.devices.Cameras']],
    'controls': [['unit_controls', 'unit_wayland'], ['integration_x11_backend', 'integration_x11_recordings'],
                 ['integration_wayland'], ['guest.devices.Cameras']],
    'detection': [['unit_detection'], ['detection.test.mjs', 'load.test.mjs', 'wayland.test.mjs']],
    'ffmpeg': [['unit_muxer'], ['integration_muxer', 'integration_recovery']],
    'input': [['unit_input_evdev'], ['unit_wayland'], ['guest.devices.Input']],
    'muxer': [['unit_muxer'], ['integration_muxer', 'integration_recovery'], ['integration_writer_client']],
    'pipewire': [['unit_pipewire', 'integration_audio_permissions'], ['integration_audio'], ['integration_wayland']],
    'pixels': [['unit_pixels']],
    'recording': [['unit_recording'], ['integration_recording'],
                  ['integration_recording_with_sound', 'integration_x11_lost_server']],
    'session': [['unit_permissions', 'unit_detection'], ['integration_audio_permissions'],
                ['guest.devices.Input', 'guest.devices.Cameras']],
    'wayland': [['unit_wayland'], ['integration_wayland'], ['integration_wayland_deaths', 'wayland.test.mjs'],
                ['guest.devices.Input']],
    'writer': [['unit_writer'], ['integration_writer_client'], ['integration_recording', 'recover.test.mjs']],
    'writer_client': [['unit_writer_client'], ['integration_writer_client'], ['integration_recording']],
    'writer_wire': [['unit_writer_wire', 'unit_writer_client', 'unit_writer', 'unit_muxer'],
                    ['integration_writer_client']],
    'x11': [['unit_x11'], X11, ['recording_x11.test.mjs']],
}

CONDITIONS = [(r' == ', ' != '), (r' != ', ' == '), (r' < ', ' >= '), (r' > ', ' <= '), (r' <= ', ' > '),
              (r' >= ', ' < '), (r' && ', ' || '), (r' \|\| ', ' && '), (r'\bif \(!', 'if ('),
              (r'\bwhile \(!', 'while (')]


def changes_of(line):
    """Every (kind, changed line) that this script knows for a line of code."""
    code = line.split('//')[0]
    if not code.strip() or code.lstrip().startswith(('#', '*', 'static_assert', 'assert')) or '"' in code:
        return
    for pattern, replacement in CONDITIONS:
        for match in re.finditer(pattern, code):
            yield 'condition', line[:match.start()] + replacement + line[match.end():]
    if re.search(r'\b(constexpr|const)\b', code):
        for match in re.finditer(r"(?<![\w.'])(\d[\d']*)(?![\w.'])", code):
            value = int(match.group(1).replace("'", ''))
            if value > 1:
                yield 'constant', line[:match.start()] + str(value * 10) + line[match.end():]
                yield 'constant', line[:match.start()] + str(value // 2) + line[match.end():]
    if re.fullmatch(r'\s+(?!return|throw|co_|delete|using|case|goto|break)[\w:]+(?:(?:\.|->)\w+)*\(.*\);\s*', code):
        whole = code.count('(') == code.count(')')
        if whole and not re.match(r'\s+(throwContractError|linuxDebugLog)\(', code):
            yield 'call', re.match(r'\s*', line).group(0) + ';  // left out'


def candidates(folders):
    for folder in folders:
        for file in sorted((ROOT / 'src' / folder).glob('*.cpp')):
            for number, line in enumerate(file.read_text(encoding='utf-8').splitlines()):
                for kind, changed in changes_of(line):
                    yield file.relative_to(ROOT), number, kind, line, changed


def chosen(arguments):
    """Every change in the order in which it is tried: spread as the code is, and no line twice."""
    places = {}
    folders = arguments.folder or [name for name in sorted(COVERED_BY) if (ROOT / 'src' / name).is_dir()]
    for candidate in candidates(folders):
        places.setdefault((candidate[0], candidate[1]), []).append(candidate)
    generator = random.Random(arguments.seed)
    lines = generator.sample(sorted(places), len(places))
    return [{'file': str(file), 'line': number + 1, 'kind': kind, 'old': old, 'new': new}
            for file, number, kind, old, new in (generator.choice(places[line]) for line in lines)]


def stages_for(file):
    """What is asked about a change of this file, in order."""
    folder, name = pathlib.Path(file).parts[1:3]
    stages = list(COVERED_BY[folder])
    if folder == 'x11':
        stages[1:1] = [[f'integration_x11_{first}'] for prefix, first in FIRST_OF_X11.items() if name.startswith(prefix)]
    return stages


def limited():
    """For whatever runs changed code: it may write or allocate without end."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 30, 4 << 30))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def place_of(change, lines):
    """Where the line is now: others may have come before it since the change was chosen."""
    places = [number for number, line in enumerate(lines) if line == change['old']]
    return min(places, key=lambda number: abs(number + 1 - change['line']))


class Workshop:
    """The copy of the checkout in which changes are made, and what is known of its tests."""

    def __init__(self, folder):
        self.copy = folder / 'copy'
        self.state_file = folder / 'state.json'
        self.state = {'unchanged': {}, 'results': []}
        if self.state_file.exists():
            self.state = json.loads(self.state_file.read_text(encoding='utf-8'))

    def save(self):
        self.state_file.write_text(json.dumps(self.state, indent=1), encoding='utf-8')

    def run(self, *command, **options):
        return subprocess.run(command, cwd=self.copy, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors='replace', check=False, preexec_fn=limited, **options)

    def prepare(self, refresh):
        if not self.copy.exists() or refresh:
            self.take_over_sources()
        if not (self.copy / 'build/dev/build.ninja').exists() or refresh:
            # Quick to compile and to link: a change is built once, and run once or twice.
            linker = next((f'-fuse-ld={name}' for name in ('mold', 'lld') if shutil.which(f'ld.{name}')), '')
            result = self.run('cmake', '--preset', 'dev', '-DMEDIARECORDER_WERROR=OFF', '-DCMAKE_BUILD_TYPE=Debug',
                              '-DCMAKE_CXX_FLAGS_DEBUG=-O0', f'-DCMAKE_EXE_LINKER_FLAGS={linker}',
                              f'-DCMAKE_MODULE_LINKER_FLAGS={linker}', '-DCMAKE_CXX_COMPILER_LAUNCHER=')
            if result.returncode != 0:
                sys.exit(result.stdout)
            release = self.copy / 'build/release'  # for the JavaScript tests of what is shipped
            if not release.exists():
                release.symlink_to('dev')

    def take_over_sources(self):
        listing = subprocess.run(['git', 'ls-files', '-z'], cwd=ROOT, stdout=subprocess.PIPE, text=True, check=True)
        for name in filter(None, listing.stdout.split('\0')):
            source, target = ROOT / name, self.copy / name
            if not source.is_file() or (target.exists() and target.read_bytes() == source.read_bytes()):
                continue  # as old as it was: nothing is built again for it
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source, target)
        if not (self.copy / 'node_modules').exists():
            os.symlink((ROOT / 'node_modules').resolve(), self.copy / 'node_modules')
        self.state['unchanged'] = {}
        self.save()

    def build(self, stage):
        targets = set()
        for name in stage:
            if name.startswith('guest.'):
                targets |= {'guest_device_tests', 'media_recorder_writer'}
            elif name.endswith('.mjs'):
                targets |= {'FakeMediaRecorder', 'MediaRecorder', 'media_recorder_writer', 'rig_painter',
                            'rig_portal_desktop', 'rig_tone_source'}
            else:
                targets.add(name)
        return self.run('ninja', '-C', 'build/dev', *sorted(targets), timeout=1200)

    def tests_of(self, stage):
        """(name, number) of the stage's tests, but for long ones."""
        listing = json.loads(self.run('ctest', '--preset', 'dev', '--show-only=json-v1').stdout)
        found = []
        for number, test in enumerate(listing['tests'], 1):
            labels = next((entry['value'] for entry in test.get('properties', []) if entry['name'] == 'LABELS'), [])
            program = os.path.basename((test.get('command') or [''])[0])
            if 'slow' not in labels and (program in stage or test['name'] in stage):
                found.append((test['name'], str(number)))
        return found

    def run_for(self, seconds, *command):
        """Its output and whether it failed. What takes longer is ended, and has failed."""
        environment = {key: value for key, value in os.environ.items() if key != 'NODE_TEST_CONTEXT'}
        with subprocess.Popen(command, cwd=self.copy, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors='replace', preexec_fn=limited, start_new_session=True, env=environment) as child:
            try:
                output, _ = child.communicate(timeout=seconds)
                return output, child.returncode != 0
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                raise

    def failures(self, stage, skipped, seconds=None):
        """Names of the stage's tests that fail: all of them, or the first within so many seconds."""
        failed = []
        numbers = [number for name, number in self.tests_of(stage) if name not in skipped]
        if numbers:
            command = ['ctest', '--preset', 'dev', '--parallel', '6', '-I', '0,0,0,' + ','.join(numbers)]
            output, _ = self.run_for(seconds, *command, *(['--stop-on-failure'] if seconds else []))
            failed += re.findall(r'^\s*\d+ - (.+) \((?!Skipped|Disabled|Not Run)[^()]*\)', output, re.M)
        for name in stage:
            if name.endswith('.mjs') and name not in skipped and not (failed and seconds):
                if self.run_for(seconds, 'node', '--test', f'tests/js/{name}')[1]:
                    failed.append(name)
        return failed

    def unchanged(self, stage):
        """How a stage runs without any change: for how long, and which of its tests fail all the same."""
        key = ' '.join(stage)
        if key not in self.state['unchanged']:
            result = self.build(stage)
            if result.returncode != 0:
                sys.exit(result.stdout)
            since = time.monotonic()
            unfit = self.failures(stage, [])
            self.state['unchanged'][key] = {'seconds': time.monotonic() - since, 'unfit': unfit}
            self.save()
            if unfit:
                print(f'      not asked, since they fail without a change: {", ".join(unfit)}', flush=True)
        return self.state['unchanged'][key]

    def judge(self, change):
        """The name of the test that notices, 'compiler', or None. The copy must be unchanged, and is so again after."""
        for stage in stages_for(change['file']):
            unchanged = self.unchanged(stage)
            unfit = unchanged['unfit']
            seconds = 20 + 2 * unchanged['seconds']
            target = self.copy / change['file']
            original = target.read_text(encoding='utf-8')
            lines = original.splitlines()
            lines[place_of(change, lines)] = change['new']
            target.write_text('\n'.join(lines) + '\n', encoding='utf-8')
            try:
                if self.build(stage).returncode != 0:
                    return 'compiler'
                while noticed := self.failures(stage, unfit, seconds):
                    others = [name for name, _ in self.tests_of(stage) if name not in noticed]
                    again = self.failures([name for name in stage if name in noticed or not name.endswith('.mjs')],
                                          others, seconds)
                    if again:
                        return again[0]
                    unfit = [*unfit, *noticed]  # once only: the machine's doing, which the others are asked without
            except subprocess.TimeoutExpired:
                return 'a test that does not end'
            finally:
                target.write_text(original, encoding='utf-8')
        return None


def told(number, change, by):
    verdict = {None: 'SURVIVED', 'compiler': 'does not compile: not counted'}.get(by, f'noticed by {by}')
    return (f'{number:3} {change["file"]}:{change["line"]} {change["kind"]}: {change["old"].strip()}  =>  '
            f'{change["new"].strip()}\n      {verdict}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--count', type=int, default=100)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--minutes', type=float, default=1e9, help='begin no change after that long')
    parser.add_argument('--folder', action='append', choices=sorted(COVERED_BY))
    parser.add_argument('--only', type=int, nargs='+', help='numbers of the list, from 1: judged anew')
    parser.add_argument('--list', action='store_true', help='show the changes and make none')
    parser.add_argument('--report', action='store_true', help='show the results so far and make no change')
    parser.add_argument('--refresh', action='store_true', help='take changed sources and tests over into the copy')
    parser.add_argument('--work', type=pathlib.Path, help='where copy and results are kept',
                        default=pathlib.Path(tempfile.gettempdir()) / 'media-recorder-mutation')
    arguments = parser.parse_args()
    begun = time.monotonic()
    arguments.work.mkdir(parents=True, exist_ok=True)
    workshop = Workshop(arguments.work)
    if 'plan' not in workshop.state:
        workshop.state['plan'] = {'seed': arguments.seed, 'folder': arguments.folder, 'changes': chosen(arguments)}
    plan = workshop.state['plan']
    if (plan['seed'], plan['folder']) != (arguments.seed, arguments.folder):
        sys.exit(f'{workshop.state_file} belongs to another seed or folder: remove it, or name another with --work')
    results = {entry['number']: entry for entry in workshop.state['results']}
    if arguments.list or arguments.report:
        for number, change in enumerate(plan['changes'][:arguments.count], 1):
            if arguments.list:
                print(told(number, change, None).splitlines()[0])
    else:
        workshop.prepare(arguments.refresh)
        for number, change in enumerate(plan['changes'], 1):
            counted = sum(entry['by'] != 'compiler' for entry in results.values())
            if arguments.only:
                if number not in arguments.only:
                    continue
            elif number in results:
                continue
            elif counted >= arguments.count:
                break
            if time.monotonic() - begun > arguments.minutes * 60:
                break
            since = time.monotonic()
            by = workshop.judge(change)
            results[number] = {'number': number, 'by': by, 'seconds': round(time.monotonic() - since, 1), **change}
            workshop.state['results'] = list(results.values())
            workshop.save()
            print(told(number, change, by), f'({results[number]["seconds"]} s)', flush=True)
    judged = [entry for entry in results.values() if entry['by'] != 'compiler']
    if arguments.report:
        for entry in sorted(judged, key=lambda one: one['number']):
            print(told(entry['number'], entry, entry['by']))
    if not arguments.list:
        print(f'{sum(entry["by"] is not None for entry in judged)} of {len(judged)} changes noticed')


if __name__ == '__main__':
    main()
