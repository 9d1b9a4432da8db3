! For each input line: a list-directed read of one integer, of one real and
! of one 6-character text from that line. Prints, separated by bars: the
! input, the integer's status and value, the real's status and bit pattern,
! the text's status and value. A status of 0 means the value was read;
! variables start as -7, -7.0 and 'untchd' so that null values show.
program read_list
  implicit none
  character(len=200) :: line
  integer :: ios, i, iosi, iosr, iost
  real(8) :: r
  character(len=6) :: t
  integer(8) :: bits
  open (10, file='inputs.txt', status='old', action='read')
  do
    read (10, '(A)', iostat=ios) line
    if (ios /= 0) exit
    i = -7
    r = -7.0d0
    t = 'untchd'
    read (line, *, iostat=iosi) i
    read (line, *, iostat=iosr) r
    read (line, *, iostat=iost) t
    bits = transfer(r, bits)
    write (*, '(A,"|",I0,"|",I0,"|",I0,"|",Z16.16,"|",I0,"|",A,"|")') trim(line), min(iosi, 1), i, &
      min(iosr, 1), bits, min(iost, 1), t
  end do
end program read_list
