// What --help and the manual page say beside the commands and their options.
export const exitCodeTexts = [
  [0, 'done; a recording is, when Ctrl-C, SIGTERM, a closed terminal, its closed window or the end of sharing ended it'],
  [1, 'recording, reading or writing failed'],
  [2, 'the command line was wrong'],
  [3, 'there is no session to record here, or the module isn\'t built'],
  [4, 'doctor: something that recording needs is missing'],
];

export const examples = [
  'record --duration 10 desk.mp4',
  'record --window Firefox --events web.json web.mp4',
  'record --area pick --cursor --audio microphone talk.mp4',
  'review --open web.mp4 web.json',
  'render web.mp4 web.json -o lesson.mp4',
];

export const notes = {
  signals: 'Ctrl-C, SIGTERM and a terminal that closes end a recording and complete its file; a second Ctrl-C quits at once. ' +
    'SIGUSR2 pauses and resumes.',
  overwriting: 'On a terminal you are asked before a file is overwritten; programs are not asked. Until a new recording is ' +
    'complete the earlier one of its name waits beside it, as FILE.earlier.',
};
