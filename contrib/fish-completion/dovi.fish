# fish completion for dovi: the modes, help and version, and the options of
# the print and watch modes, and the file of watch --metrics. Install as
# /usr/share/fish/vendor_completions.d/dovi.fish, or copy it to
# ~/.config/fish/completions/.

# The words typed before the one being completed, the command included.
function __dovi_words_before
    commandline -opc
end

# True when the word being completed is the first after dovi.
function __dovi_at_mode
    test (count (__dovi_words_before)) -eq 1
end

# True when the word being completed is the one after the mode $argv.
function __dovi_after_mode
    set -l words (__dovi_words_before)
    test (count $words) -eq 2; and contains -- $words[2] $argv
end

# True when the word being completed is the file of watch --metrics.
function __dovi_at_metrics_file
    set -l words (__dovi_words_before)
    test (count $words) -eq 3; and test $words[2] = watch; and test $words[3] = --metrics
end

complete -c dovi -f

complete -c dovi -n __dovi_at_mode -a print -d 'The number of packages that differ'
complete -c dovi -n __dovi_at_mode -a notify -d 'The report as a desktop notification'
complete -c dovi -n __dovi_at_mode -a watch -d 'The number, written anew whenever it changes'
complete -c dovi -n __dovi_at_mode -a help -d 'A short usage text'
complete -c dovi -n __dovi_at_mode -o h -l help -d 'A short usage text'
complete -c dovi -n __dovi_at_mode -o V -l version -d 'The version'

complete -c dovi -n '__dovi_after_mode print p watch' -o i -l icon -d 'The number behind an icon glyph'
complete -c dovi -n '__dovi_after_mode print p' -o l -l long -d 'The whole report as a table'
complete -c dovi -n '__dovi_after_mode print p watch' -o j -l json -d 'One line of JSON, for waybar'
complete -c dovi -n '__dovi_after_mode watch' -l notify -d 'A desktop notification when packages are gained'
complete -c dovi -n '__dovi_after_mode watch' -l metrics -r -d 'A metrics file for Prometheus kept current'
complete -c dovi -n __dovi_at_metrics_file -F
complete -c dovi -n '__dovi_after_mode print p' -o m -l metrics -d 'The report as Prometheus metrics'
