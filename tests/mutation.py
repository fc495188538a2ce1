#!/usr/bin/env python3
"""Do the tests bite? Changes the source in random places, one at a time, and counts what the tests notice.

usage: tests/mutation.py [--count 100] [--seed 1] [--folder NAME ...] [--only N ...] [--log FILE]

Each change is made in a copy of the checkout under build/mutation: a condition turned, a constant moved, or a call
left out. What covers the folder is built and run; a failure counts as noticed when it comes a second time. Takes about
half a minute a change on two processors. Run it on an idle machine, and put the result into docs/testing.md.
"""
import argparse
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
COPY = ROOT / 'build' / 'mutation'

# What covers a folder of src/: test programs by the beginning of their names, then JavaScript test files.
COVERED_BY = {
    'addon': ([], ['functions', 'events', 'hold', 'load', 'reselect']),
    'audio': (['unit_audio', 'unit_recording', 'integration_audio', 'integration_recording_with_sound'], []),
    'base': (['unit_base', 'unit_recording', 'unit_x11'], []),
    'camera': (['unit_camera'], []),
    'detection': (['unit_detection'], ['detection']),
    'ffmpeg': (['unit_muxer', 'integration_muxer'], []),
    'input': (['unit_input'], []),
    'muxer': (['unit_muxer', 'integration_muxer'], []),
    'pipewire': (['unit_pipewire', 'integration_audio', 'integration_wayland'], []),
    'pixels': (['unit_pixels'], []),
    'recording': (['unit_recording', 'integration_recording'], []),
    'session': (['unit_permissions', 'unit_detection', 'integration_audio_permissions'], []),
    'wayland': (['unit_wayland', 'integration_wayland'], []),
    'writer': (['unit_writer', 'integration_writer', 'integration_recording'], []),
    'x11': (['unit_x11', 'integration_x11'], []),
}

CONDITIONS = [(r' == ', ' != '), (r' != ', ' == '), (r' < ', ' <= '), (r' > ', ' >= '), (r' <= ', ' < '),
              (r' >= ', ' > '), (r' && ', ' || '), (r' \|\| ', ' && '), (r'\bif \(!', 'if ('),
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
    """Spread over the folders as their code is, and no line twice."""
    places = {}
    for candidate in candidates(arguments.folder or sorted(COVERED_BY)):
        places.setdefault((candidate[0], candidate[1]), []).append(candidate)
    generator = random.Random(arguments.seed)
    lines = generator.sample(sorted(places), min(arguments.count, len(places)))
    return [generator.choice(places[line]) for line in lines]


def run(*command, **options):
    return subprocess.run(command, cwd=COPY, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          check=False, **options)


def prepare():
    files = subprocess.run(['git', 'ls-files', '-z'], cwd=ROOT, stdout=subprocess.PIPE, text=True, check=True).stdout
    for name in filter(None, files.split('\0')):
        source, target = ROOT / name, COPY / name
        if target.exists() and target.read_bytes() == source.read_bytes():
            continue  # as old as it was: nothing is built again for it
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)
    if not (COPY / 'node_modules').exists():
        os.symlink((ROOT / 'node_modules').resolve(), COPY / 'node_modules')
    for command in (['cmake', '--preset', 'dev', '-DMEDIARECORDER_WERROR=OFF'], ['cmake', '--build', '--preset', 'dev']):
        result = run(*command)
        if result.returncode != 0:
            sys.exit(result.stdout)


def covering_tests(folder):
    listing = json.loads(run('ctest', '--preset', 'dev', '--show-only=json-v1').stdout)
    numbers = []
    for number, test in enumerate(listing['tests'], 1):
        labels = next((entry['value'] for entry in test.get('properties', []) if entry['name'] == 'LABELS'), [])
        program = os.path.basename((test.get('command') or [''])[0])
        if not {'slow', 'guest'} & set(labels) and any(program.startswith(name) for name in COVERED_BY[folder][0]):
            numbers.append(str(number))
    return numbers


def fails(folder):
    """The first test that fails twice, or None."""
    numbers = covering_tests(folder)
    if numbers:
        tests = ['ctest', '--preset', 'dev', '--parallel', '6', '--timeout', '60', '--stop-on-failure']
        if run(*tests, '-I', '0,0,0,' + ','.join(numbers)).returncode != 0:
            again = run('ctest', '--preset', 'dev', '--rerun-failed', '--timeout', '60')
            if again.returncode != 0:
                name = re.search(r'\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Subprocess)', again.stdout)
                return name.group(1) if name else 'a test'
    for name in COVERED_BY[folder][1]:
        command = ['node', '--test', f'tests/js/{name}.test.mjs']
        environment = {**os.environ, 'NODE_TEST_CONTEXT': ''}
        if all(run(*command, env=environment).returncode != 0 for _ in range(2)):
            return f'{name}.test.mjs'
    return None


def judge(change):
    file, number, _, _, changed = change
    target = COPY / file
    original = target.read_text(encoding='utf-8')
    lines = original.splitlines()
    lines[number] = changed
    target.write_text('\n'.join(lines) + '\n', encoding='utf-8')
    try:
        folder = file.parts[1]
        if run('cmake', '--build', '--preset', 'dev', timeout=900).returncode != 0:
            return 'compiler'
        return fails(folder)
    finally:
        target.write_text(original, encoding='utf-8')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--count', type=int, default=100)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--folder', action='append', choices=sorted(COVERED_BY))
    parser.add_argument('--only', type=int, nargs='+', help='numbers of the list, from 1')
    parser.add_argument('--list', action='store_true', help='show the changes and make none')
    arguments = parser.parse_args()
    changes = list(enumerate(chosen(arguments), 1))
    if arguments.only:
        changes = [entry for entry in changes if entry[0] in arguments.only]
    if not arguments.list:
        prepare()
    noticed = 0
    judged = 0
    for position, change in changes:
        file, number, kind, line, changed = change
        what = f'{position:3} {file}:{number + 1} {kind}: {line.strip()}  =>  {changed.strip()}'
        if arguments.list:
            print(what)
            continue
        by = judge(change)
        if by == 'compiler':
            print(f'{what}\n      does not compile: not counted', flush=True)
            continue
        judged += 1
        noticed += by is not None
        print(f'{what}\n      {"noticed by " + by if by else "SURVIVED"}', flush=True)
    if not arguments.list:
        print(f'{noticed} of {judged} changes noticed')


if __name__ == '__main__':
    main()
